#pragma once
// Writing a file that must not exist yet.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace update {

// Creates `path` (never following a symbolic link, never overwriting) and writes `bytes`.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace update
