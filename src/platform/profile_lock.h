#pragma once
// One process at a time in a profile folder: an advisory lock on a file in it,
// held until the process ends. The system drops the lock however the process ends,
// so a killed shell leaves nothing that blocks the next start.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Creates the folders and the file as needed and locks it for the rest of this
// process's life; waits up to `patience` for a holder that is on its way out.
// false: another process still holds it.
std::expected<bool, std::string> lock_for_process_lifetime(const std::filesystem::path& file,
                                                           std::chrono::milliseconds patience);

}  // namespace platform
