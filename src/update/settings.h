#pragma once
// What the updater needs to know, filled by the application from its compiled-in
// configuration (tests pass their own).
#include <cstdint>
#include <string>
#include <vector>

#include "update/protocol/bundle_type.h"

namespace update {

struct Settings {
  std::vector<std::string> endpoints;  // URL templates with {{current_version}} etc.
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string install_mode = "quiet";  // Windows installer mode: quiet, passive, basicUi
  std::string ca_file;                 // Linux test builds only; empty: the system certificate store
  std::string product_name = "Vontaro";
  std::string package_name = "vontaro-desktop";  // the Debian package the shell comes in
  std::string current_version;        // the shell's version, a semantic version
#if defined(_WIN32)
  std::string target = "windows";
#else
  std::string target = "linux";
#endif
  std::string arch = "x86_64";
  // The elevation tool of a Debian package's install, by its absolute path as the
  // package installer is: a program of the same name earlier on the user's PATH
  // (~/.local/bin) would otherwise be asked for the administrator's password.
  std::string elevation_tool = "/usr/bin/pkexec";
  std::string bundle_type = stamped_bundle_type();
  // A slow but live line (a few hundred bytes a second) passes both; a service that
  // accepts the connection and then sends nothing fails the stage.
  long connect_timeout_seconds = 30;
  long stall_seconds = 60;
  // The check as a whole (every endpoint tried) must be done within this: a service
  // that trickles a byte a second would otherwise hold the one update run, and every
  // call that joins it, for days. Two minutes leave a live line its connection (30 s)
  // and a release document of a few KiB at a few hundred bytes a second; the
  // download, which may be large, keeps only the stall rule.
  long check_seconds = 120;
  // The largest download accepted. Releases are a few MiB as a package; an AppImage
  // that carries its web engine is about 150 MiB. The download is held in memory
  // until verified, so this bounds what a service can make the shell hold.
  std::uint64_t max_download_bytes = std::uint64_t{256} << 20;
};

}  // namespace update
