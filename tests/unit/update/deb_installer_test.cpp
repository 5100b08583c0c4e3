#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "service_fixture.h"
#include "update/check_and_install.h"
#include "update/deb_installer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string deb_start = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

void write_program(const fs::path& path, const std::string& body) {
  fixture::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// PATH set for one test and put back afterwards.
struct PathSetting {
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit PathSetting(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }
  ~PathSetting() { ::setenv("PATH", saved.c_str(), 1); }
};

TEST(DebInstaller, FindsTheElevationToolOnlyAsAnExecutableInAnAbsoluteFolder) {
  fixture::TempDir temp;
  for (const char* d : {"empty", "plain", "tool", "cwd"}) fs::create_directory(temp.path / d);
  fixture::write_file(temp.path / "plain" / "pkexec", "not executable");
  write_program(temp.path / "tool" / "pkexec", "exit 0\n");
  write_program(temp.path / "cwd" / "pkexec", "exit 0\n");
  const std::string missing =
      "cannot install the package: the elevation tool `pkexec` was not found (install the pkexec package)";

  const fs::path cwd = fs::current_path();
  fs::current_path(temp.path / "cwd");
  {
    // Empty and relative entries name the current folder, which is never searched.
    PathSetting path(":.:" + (temp.path / "empty").string() + ":" + (temp.path / "plain").string());
    EXPECT_EQ(update::find_elevation_tool().error(), missing);
  }
  {
    PathSetting path((temp.path / "plain").string() + ":" + (temp.path / "tool").string());
    EXPECT_EQ(update::find_elevation_tool().value(), temp.path / "tool" / "pkexec");
  }
  fs::current_path(cwd);
}

TEST(DebInstaller, RecognisesADebianPackage) {
  auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(update::is_deb_package(bytes(deb_start)));
  for (const std::string other : {"", "!<arch>\n", "!<arch>\ncontrol.tar.xz   ", "\x7f" "ELF", "PK\x03\x04"})
    EXPECT_FALSE(update::is_deb_package(bytes(other))) << other;
}

// The stand-in elevation tool records its arguments and the package it was handed,
// then ends as the row says. Whatever the end, the update's folder is gone afterwards.
TEST(DebInstaller, HandsThePackageOverAndRemovesItInEveryCase) {
  const struct {
    const char* name;
    const char* ending;
    std::string error;  // empty: success
  } rows[] = {
      {"installed", "exit 0", ""},
      {"authentication dismissed", "exit 126", "administrator rights were not granted: the authentication was dismissed"},
      {"rights refused", "exit 127", "administrator rights were refused or could not be obtained"},
      {"installer failed", "exit 100", "the package installer `/usr/bin/apt-get` failed with exit status 100"},
      {"installer killed", "kill -9 $$", "the package installer was ended by signal 9"},
  };
  const std::string package = deb_start + "the rest of the package";
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  for (const auto& row : rows) {
    fixture::TempDir temp;
    const fs::path tool = temp.path / "pkexec";
    const fs::path base = temp.path / "tmp";
    fs::create_directory(base);
    write_program(tool, "printf '%s\\n' \"$@\" > " + (temp.path / "args").string() + "\nfor a; do last=$a; done\ncp \"$last\" " +
                            (temp.path / "handed.deb").string() + "\n" + row.ending + "\n");
    auto r = update::install_deb(bytes, tool, "Vontaro", "1.0.9", base);
    if (row.error.empty()) {
      EXPECT_TRUE(r) << row.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error(), row.error) << row.name;
    }
    const std::string args = fixture::read_file(temp.path / "args");
    const std::string prefix = "/usr/bin/apt-get\ninstall\n--yes\n--no-remove\n" + base.string() + "/Vontaro-1.0.9-updater-";
    EXPECT_TRUE(args.starts_with(prefix)) << row.name << ": " << args;
    EXPECT_TRUE(args.ends_with("/Vontaro-1.0.9-installer.deb\n")) << row.name << ": " << args;
    EXPECT_EQ(fixture::read_file(temp.path / "handed.deb"), package) << row.name;
    EXPECT_TRUE(fs::is_empty(base)) << row.name;
  }
}

TEST(DebInstaller, RefusesWhatIsNotAPackageBeforeWritingAnything) {
  fixture::TempDir temp;
  write_program(temp.path / "pkexec", "touch " + (temp.path / "called").string() + "\n");
  const std::string appimage = "\x7f" "ELF an AppImage";
  auto r = update::install_deb(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(appimage.data()), appimage.size()),
      temp.path / "pkexec", "Vontaro", "1.0.9", temp.path);
  EXPECT_EQ(r.error(), "the update is not a Debian package");
  EXPECT_FALSE(fs::exists(temp.path / "called"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path), fs::directory_iterator()), 1);
}

// Without the elevation tool a packaged shell says so, before downloading anything.
TEST(DebInstaller, AMissingElevationToolFailsTheCommandBeforeTheDownload) {
  fixture::TempDir temp;
  const auto& svc = fixture::service();
  fixture::write_file(svc.root / "new.deb", deb_start);
  json doc{{"version", "1.0.9"},
           {"platforms",
            {{"linux-x86_64-deb",
              {{"url", svc.url("/new.deb")}, {"signature", fixture::sign(svc.key, svc.root / "new.deb", false)}}}}}};
  svc.set_routes({{"/d/1.0.8", {{"status", 200}, {"body", doc.dump()}}}, {"/new.deb", {{"file", "new.deb"}}}});
  svc.clear_requests();
  auto settings = svc.settings("/d/{{current_version}}?bundle_type={{bundle_type}}");
  settings.bundle_type = "deb";
  PathSetting path(temp.path.string());
  auto r = update::check_and_install(settings);
  EXPECT_EQ(r.error(), "下载或安装自动更新失败：cannot install the package: the elevation tool `pkexec` was not found "
                       "(install the pkexec package)");
  ASSERT_EQ(svc.requests().size(), 1u);
  EXPECT_EQ(svc.requests()[0]["path"], "/d/1.0.8?bundle_type=deb");
}

}  // namespace
