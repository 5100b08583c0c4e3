#pragma once
// Body of save_download_bytes: writes the bytes as a new file in the Downloads
// folder under the cleaned suggested name, never replacing an existing file.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace commands {


// Reply: the full path of the file written. Errors are the command's own texts.
std::expected<std::string, std::string> save_download_bytes(std::span<const unsigned char> bytes,
                                                            std::optional<std::string_view> file_name);

// The same into a given folder; nullopt stands for a system that names no Downloads folder.
std::expected<std::string, std::string> save_download_into(const std::optional<std::filesystem::path>& folder,
                                                           std::span<const unsigned char> bytes,
                                                           std::optional<std::string_view> file_name,
                                                           platform::PlaceMethod method = platform::PlaceMethod::automatic);

}  // namespace commands
