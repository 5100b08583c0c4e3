#pragma once
// Body of save_download_bytes: writes the bytes as a new file in the Downloads
// folder under the cleaned suggested name, never replacing an existing file. Large
// bytes arrive ahead of the call into a hidden file there, which the call names.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "toolkit/app.h"

namespace commands {

// Reply: the full path of the file written. Errors are the command's own texts.
std::expected<std::string, std::string> save_download_bytes(std::span<const unsigned char> bytes,
                                                            std::optional<std::string_view> file_name);

// The same into a given folder; nullopt stands for a system that names no Downloads folder.
std::expected<std::string, std::string> save_download_into(const std::optional<std::filesystem::path>& folder,
                                                           std::span<const unsigned char> bytes,
                                                           std::optional<std::string_view> file_name,
                                                           platform::PlaceMethod method = platform::PlaceMethod::automatic);

// The bytes written as they arrived (upload_folder), given their name: synced and
// moved to the free name beside them. The file is removed on failure.
std::expected<std::string, std::string> save_uploaded_file(platform::HiddenFile file,
                                                           std::optional<std::string_view> file_name);

// Where the toolkit writes the uploads of `command`: the Downloads folder for a save
// (made if need be, else the command's error text), memory for any other.
std::expected<std::optional<toolkit::UploadFolder>, std::string> upload_folder(std::string_view command);

}  // namespace commands
