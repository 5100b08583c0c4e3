#pragma once
// Narrow operating-system services. Only plain C++ types cross this header so that
// another system's implementation is a new source file, not an edit of the callers.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's Downloads folder; nothing when the system cannot name one.
std::optional<std::filesystem::path> downloads_folder();

// The user's folder for programs' data, in which the webview's profile lives
// (XDG_DATA_HOME or ~/.local/share; on Windows the local application data);
// nothing when the system cannot name one.
std::optional<std::filesystem::path> user_data_folder();

// Hands a URL to the desktop's default handler for its scheme without waiting for
// the launched program. The error is the system's description of the failure.
std::expected<void, std::string> open_with_default_handler(std::string_view url);

// An environment variable's value as UTF-8; nothing when it is unset or is no
// well-formed text (bytes that are no UTF-8, or UTF-16 with a lone surrogate).
std::optional<std::string> environment_text(const char* name);

// Sets an environment variable of this process, before any thread that reads the
// environment has started.
void set_environment_text(const char* name, const std::string& value);

// The system's message for an error number, followed by " (os error N)".
std::string describe_os_error(int error_number);

}  // namespace platform
