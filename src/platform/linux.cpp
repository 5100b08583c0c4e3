#include "platform/platform.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/text.h"

namespace platform {
namespace {

using ErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;

std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
  const gchar* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::nullopt;
  // GLib answers with the home folder itself when the user's directory list names
  // no download folder; files must not land loose in the home folder then.
  const gchar* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg != nullptr && *xdg != '\0' &&
      without_trailing_slashes(xdg) != without_trailing_slashes(home)) {
    return std::filesystem::path(xdg);
  }
  return std::filesystem::path(home) / "Downloads";
}

// GLib's answer is the engine's: the profile's folders are named from it.
std::optional<std::filesystem::path> user_data_folder() {
  const gchar* folder = g_get_user_data_dir();
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

std::expected<void, std::string> open_with_default_handler(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("the URL contains a NUL character"));
  }
  // GIO resolves the scheme's handler from the desktop's MIME associations and starts
  // it directly with the URL as one argument; no shell ever sees the text.
  GError* raw_error = nullptr;
  const std::string text(url);
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error)) return {};
  const ErrorPtr error(raw_error, &g_error_free);
  return std::unexpected(std::string(error && error->message ? error->message : "unknown error"));
}

std::string describe_os_error(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void set_environment_text(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace platform
