#pragma once
// Downloads the engine starts on its own (an attachment, a link with a download
// attribute) are saved by the rules of save_download_bytes: into the Downloads
// folder, under the cleaned suggested name with the counter, through a hidden
// temporary file and a move that never replaces; and only for a window whose
// top-level document the access policy trusts. The user is told of each.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/access_policy.h"
#include "toolkit/app.h"

namespace commands {

// The hidden file in `folder` that the engine writes into. Errors are whole lines.
std::expected<std::filesystem::path, std::string> begin_engine_download(
    const std::optional<std::filesystem::path>& folder);

// What a name says of a download whose end the shell could not check (a body
// without a length, or a compressed one): "report（可能不完整）.pdf".
inline constexpr std::string_view unconfirmed_mark = "（可能不完整）";

// Gives the finished file its free name, marked when `confirmed` is false; the full
// path, or a whole line.
std::expected<std::string, std::string> finish_engine_download(const std::filesystem::path& written,
                                                               std::string_view suggested_name,
                                                               bool confirmed = true);

// Removes the hidden partial files that an earlier run, ended before it could, left
// in the Downloads folder (a shell still running keeps its own).
void remove_abandoned_downloads();

// The hooks the toolkit calls, deciding by `policy`.
toolkit::EngineDownloads engine_download_hooks(app::AccessPolicy policy);

}  // namespace commands
