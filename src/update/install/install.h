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

// Puts verified bytes in place of the running program, as its bundle type allows,
// and gives what starts the new version once the shell has ended. Linux: an
// AppImage file is replaced, or a Debian package is installed with administrator
// rights; the program starts again itself. Windows: the installer (NSIS, MSI, or
// either inside a ZIP archive) is written to a new temporary folder; starting it
// ends the process with exit code 0, and the installer, which waits for that end,
// puts the files in place. Once `stop` is requested nothing is installed or written.
std::expected<StartAgain, std::string> install(const Updater& updater, const Update& update,
                                               std::span<const std::uint8_t> bytes, std::stop_token stop);

}  // namespace update
