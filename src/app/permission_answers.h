#pragma once
// What the user answered when a page asked for a permission (notifications, the
// camera, ...), per origin, kept in the profile's permissions.json so that the
// same question is not asked again. The file is outside input: anything in it that
// is not an answer of this form is left out, and a broken file counts as none.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The permissions a page may ask the user for, by their Permissions API names:
// "notifications", "camera", "microphone", "geolocation", "clipboard-read",
// "screen-wake-lock".
bool is_permission_name(std::string_view name);

class PermissionAnswers {
 public:
  // true: granted, false: denied, nothing: never answered.
  std::optional<bool> recall(std::string_view origin, std::string_view permission) const;
  void remember(std::string_view origin, std::string_view permission, bool granted);
  void clear() { by_origin_.clear(); }
  bool empty() const { return by_origin_.empty(); }
  // The origins whose answer for `permission` is `granted`.
  std::vector<std::string> origins(std::string_view permission, bool granted) const;

  friend std::string serialise_permission_answers(const PermissionAnswers& answers);

 private:
  std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> by_origin_;
};

// The file's text, {"version": 1, "origins": {"<origin>": {"<permission>": "granted" |
// "denied"}}}. An origin that is not a serialised tuple origin, an unknown permission
// or answer is left out; text that is no such document at all is an error.
std::expected<PermissionAnswers, std::string> parse_permission_answers(std::string_view text);
std::string serialise_permission_answers(const PermissionAnswers& answers);

// The answers of a handful of origins fit in a few hundred bytes; a file far larger
// is none of the shell's writing.
inline constexpr std::size_t permission_file_limit = 64 * 1024;

// The answers kept in one file: read at the first question, so that a start pays
// nothing for them, and written whole after every change (platform's atomic store:
// a crash leaves the old answers or the new). A file that cannot be read or makes no
// sense is said on standard error and taken as no answers; the next answer replaces
// it. A failed write is said too; the answers then hold until the program ends.
class PermissionFile {
 public:
  explicit PermissionFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::optional<bool> recall(std::string_view origin, std::string_view permission);
  void remember(std::string_view origin, std::string_view permission, bool granted);
  void forget_all();
  std::vector<std::string> origins(std::string_view permission, bool granted);

 private:
  PermissionAnswers& answers();
  void save();

  std::filesystem::path path_;
  std::optional<PermissionAnswers> answers_;
};

}  // namespace app
