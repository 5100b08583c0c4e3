#pragma once
// Replacing a file with new contents so that readers see either the old or the new
// file, never a partial one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace update {

// Writes `bytes` to a temporary file beside `path` with the permissions of `path`,
// flushes it to disk and renames it over `path`. A symbolic link is followed, so its
// target is replaced. On failure `path` is untouched and the temporary file removed.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes);

}  // namespace update
