#pragma once
// Putting a verified release in place of the running program: install_linux.cpp and
// install_windows.cpp are its two system forms.
#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>

#include "update/protocol/updater.h"

namespace update {

// Whether this build can install an update at all, settled before anything is
// downloaded.
std::expected<void, std::string> check_installable(const Updater& updater);

// Puts verified bytes in place of the running program, as its bundle type allows.
// Linux: an AppImage file is replaced, a Debian package is installed with
// administrator rights, and the call returns. Windows: the installer (NSIS, MSI, or
// either inside a ZIP archive) is written to a new temporary folder and started,
// and the process ends with exit code 0; the call returns only on failure. Once
// `stop` is requested no installer is started; one already started runs to its end.
std::expected<void, std::string> install(const Updater& updater, const Update& update,
                                         std::span<const std::uint8_t> bytes, std::stop_token stop);

}  // namespace update
