#pragma once
// The configuration compiled into the program. Nothing of it is read from outside
// the program; the build-time settings (product host, update endpoint and key) come
// from CMake.

#include <string>
#include <string_view>

#include "app/version.h"
#include "update/settings.h"

namespace app {

inline constexpr std::string_view product_name = "Vontaro";
inline constexpr std::string_view identifier = "com.vontaro.kestrin.desktop";

// How every webview is created; these are the only values the toolkit is given.
struct SecuritySettings {
  bool content_security_policy = false;  // pages carry no CSP header and no hashes
  bool freeze_prototype = false;
  bool local_file_protocol = false;      // pages cannot read files on disk
  bool global_page_api = true;           // every page gets window.__KWB_NATIVE__
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct StaticConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string local_page_folder;
  SecuritySettings security;
  // What the updater is given: the build-time endpoint, key, authority file, stall
  // limit and download ceiling, and the product's names and version from above.
  update::Settings updater;
  PackageInfo package;
  // A download the engine starts fails beyond this size: far above any course file,
  // and a bound on what an endless body can fill.
  unsigned long long download_ceiling_bytes = 4ull << 30;
};

StaticConfig static_config();

}  // namespace app
