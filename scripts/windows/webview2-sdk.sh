#!/usr/bin/env bash
# Restores the pinned WebView2 SDK (the NuGet package Microsoft.Web.WebView2: its C++
# headers and its loader, WebView2Loader.dll) with the .NET SDK's `dotnet restore`
# of a project file that holds only that package reference, into a cache outside
# the work tree named by the version, and prints the package's folder. A second run
# with the same pin fetches nothing. Called by deps.sh.
# KWB_WEBVIEW2_CACHE overrides the cache root (default /var/cache/vontaro-webview2).
set -euo pipefail
webview2_cache="${KWB_WEBVIEW2_CACHE:-/var/cache/vontaro-webview2}"
# The newest stable release NuGet serves here: the newest loader. The backend asks
# the runtime for every interface past the first itself and does without the ones
# it lacks, so the pin sets no runtime minimum.
webview2_package=Microsoft.Web.WebView2
webview2_version=1.0.4314.35

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
say() { echo "windows deps: $*" >&2; }

# Restores the pinned SDK package into $webview2_cache/<version> with a project file
# that holds only its package reference, and prints the package's folder.
restore_webview2() {
  local folder="$webview2_cache/$webview2_version"
  local package="$folder/packages/${webview2_package,,}/$webview2_version"
  if [ -f "$package/.complete" ]; then
    echo "$package"
    return 0
  fi
  if ! command -v dotnet >/dev/null 2>&1; then
    say "no dotnet command: the .NET SDK restores the WebView2 SDK ($webview2_package $webview2_version) from NuGet; install the .NET SDK and run again"
    return 1
  fi
  $SUDO mkdir -p "$webview2_cache"
  $SUDO chown "$(id -u):$(id -g)" "$webview2_cache"
  # One restore at a time; whoever waited finds the package there.
  exec 8>"$webview2_cache/.lock"
  flock 8
  if [ ! -f "$package/.complete" ]; then
    local project framework needed
    project="$(mktemp -d)"
    framework="net$(dotnet --version | cut -d. -f1-2)"
    cat > "$project/restore.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>$framework</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="$webview2_package" Version="[$webview2_version]" />
  </ItemGroup>
</Project>
EOF
    say "restoring $webview2_package $webview2_version into $folder"
    rm -rf "$folder"
    if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
         dotnet restore "$project/restore.csproj" --packages "$folder/packages" >&2; then
      rm -rf "$project" "$folder"
      say "dotnet restore of $webview2_package $webview2_version failed"
      return 1
    fi
    rm -rf "$project"
    for needed in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll; do
      [ -f "$package/$needed" ] || { say "the restored $webview2_package has no $needed"; return 1; }
    done
    touch "$package/.complete"
  fi
  echo "$package"
}


restore_webview2
