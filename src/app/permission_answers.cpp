/*
 * Keeps the user's permission answers in memory as a map from origin to permission to yes or no,
 * and moves them to and from JSON text. PermissionFile wraps that map: its first use loads the
 * file through answers(), later calls work on the copy in memory, and each change writes the whole
 * text back through save(). Parsing filters entry by entry, so one bad entry does not cost the
 * others.
 */
#include "app/permission_answers.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/report.h"
#include "url/url.h"

namespace app {
namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 6> names = {"notifications", "camera", "microphone",
                                                   "geolocation", "clipboard-read", "screen-wake-lock"};
// Written into each file and required by the parser: once this number changes, files that carry
// the old one are refused as a whole.
constexpr int file_version = 1;
// Nothing of the document lies deeper than an answer (the document, "origins", an
// origin, its answer): what does is dropped as it is read, never built.
constexpr int deepest = 3;

// The origin of a page the user answered: a serialised tuple origin, as the engine
// names it ("https://host", "http://127.0.0.1:8000").
bool is_origin(const std::string& text) {
  // The length is tested first, so an overlong key never reaches the URL parser.
  if (text.size() > 2048) return false;
  auto parsed = url::parse(text);
  return parsed && parsed->origin() != "null" && parsed->origin() == text;
}

}  // namespace

bool is_permission_name(std::string_view name) { return std::ranges::find(names, name) != names.end(); }

std::optional<bool> PermissionAnswers::recall(std::string_view origin, std::string_view permission) const {
  auto site = by_origin_.find(origin);
  if (site == by_origin_.end()) return std::nullopt;
  auto answer = site->second.find(permission);
  if (answer == site->second.end()) return std::nullopt;
  return answer->second;
}

void PermissionAnswers::remember(std::string_view origin, std::string_view permission, bool granted) {
  auto site = by_origin_.find(origin);
  // The inner map starts empty and is filled on the next line, where insert_or_assign lets a new
  // answer replace an earlier one.
  if (site == by_origin_.end()) site = by_origin_.emplace(std::string(origin), std::map<std::string, bool, std::less<>>{}).first;
  site->second.insert_or_assign(std::string(permission), granted);
}

std::vector<std::string> PermissionAnswers::origins(std::string_view permission, bool granted) const {
  std::vector<std::string> out;
  for (const auto& [origin, answers] : by_origin_) {
    auto answer = answers.find(permission);
    if (answer != answers.end() && answer->second == granted) out.push_back(origin);
  }
  return out;
}

std::expected<PermissionAnswers, std::string> parse_permission_answers(std::string_view text) {
  const json doc = json::parse(
      text.begin(), text.end(), [](int depth, json::parse_event_t, json&) { return depth <= deepest; },
      /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value, so this test has to come
  // before the document is used.
  if (doc.is_discarded()) return std::unexpected(std::string("not a JSON text"));
  if (!doc.is_object()) return std::unexpected(std::string("not a JSON object"));
  const auto version = doc.find("version");
  // The type is tested before the value is fetched, so "1" as a string or 1.0 is refused here
  // rather than converted.
  if (version == doc.end() || !version->is_number_integer() || version->get<long long>() != file_version)
    return std::unexpected(std::string("not version 1 of the answers"));
  PermissionAnswers answers;
  const auto origins = doc.find("origins");
  // The right version without usable origins is a valid document with no answers, not an error.
  if (origins == doc.end() || !origins->is_object()) return answers;
  for (const auto& [origin, asked] : origins->items()) {
    if (!asked.is_object() || !is_origin(origin)) continue;
    for (const auto& [permission, answer] : asked.items()) {
      // get_ref throws on a value of another type, so the string test must stay ahead of it.
      if (!is_permission_name(permission) || !answer.is_string()) continue;
      const auto& word = answer.get_ref<const std::string&>();
      if (word == "granted" || word == "denied") answers.remember(origin, permission, word == "granted");
    }
  }
  return answers;
}

std::string serialise_permission_answers(const PermissionAnswers& answers) {
  // Starting from an object makes an empty set of answers come out as {} rather than null, the
  // form the parser looks for.
  json origins = json::object();
  for (const auto& [origin, asked] : answers.by_origin_)
    for (const auto& [permission, granted] : asked) origins[origin][permission] = granted ? "granted" : "denied";
  return json{{"version", file_version}, {"origins", std::move(origins)}}.dump(2) + "\n";
}

PermissionAnswers& PermissionFile::answers() {
  if (answers_) return *answers_;
  // Set before the read, so a failed read also counts as loaded: it is reported once and not tried
  // again at every question.
  answers_.emplace();
  auto text = platform::read_small_file(path_, permission_file_limit);
  if (!text) {
    platform::report("读取已保存的权限失败：", text.error());
  } else if (*text) {
    auto parsed = parse_permission_answers(**text);
    if (parsed) *answers_ = std::move(*parsed);
    else platform::report("读取已保存的权限失败：", platform::path_text(path_) + ": " + parsed.error());
  }
  return *answers_;
}

void PermissionFile::save() {
  // answers_ must hold a value here; remember and forget_all both see to that before they call
  // save.
  const std::string text = serialise_permission_answers(*answers_);
  auto stored = platform::store_file_atomically(
      path_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!stored) platform::report("保存权限失败：", stored.error());
}

std::optional<bool> PermissionFile::recall(std::string_view origin, std::string_view permission) {
  return answers().recall(origin, permission);
}

void PermissionFile::remember(std::string_view origin, std::string_view permission, bool granted) {
  // Going through answers() loads the file first. The save that follows writes everything, so
  // without that load the answers of other origins would be lost.
  answers().remember(origin, permission, granted);
  save();
}

// Written even when nothing was kept: a file that could not be read is replaced too.
void PermissionFile::forget_all() {
  // Unlike remember, this does not read the file first, since nothing of the old answers is to be
  // kept.
  answers_.emplace();
  save();
}

std::vector<std::string> PermissionFile::origins(std::string_view permission, bool granted) {
  return answers().origins(permission, granted);
}

}  // namespace app
