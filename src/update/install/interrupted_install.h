#pragma once
// A package install that the shell started and did not see end: the session ended
// under it. The package system keeps every package's state (unpacked, configured)
// in its database, so an interrupted install leaves a package that `dpkg --configure
// -a` finishes; the shell notes each install it starts so that the next start can
// tell the user when that is needed (interrupted_install_notice, update.h).
#include <filesystem>
#include <string_view>

namespace update {

// Where the note is kept: ${XDG_STATE_HOME:-~/.local/state}/<package>/install-under-way.
// Empty when neither variable is set.
std::filesystem::path install_note(std::string_view package_name);

// Whether a package state (dpkg-query's ${db:Status-Abbrev}) is one that only
// finishing the install repairs: half-installed, unpacked, half-configured, with
// triggers pending, or reinstallation required.
bool needs_repair(std::string_view status_abbrev);

}  // namespace update
