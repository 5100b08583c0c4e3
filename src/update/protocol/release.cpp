#include "update/protocol/release.h"

#include "url/url.h"

namespace update {
namespace {

using json = nlohmann::json;

// Optional string field: absent or null is none; any other non-string is an error.
std::expected<std::optional<std::string>, std::string> optional_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected(std::string("invalid type for `") + key + "`: expected a string, found " + it->type_name());
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<PlatformEntry, std::string> parse_entry(const std::string& key, const json& value) {
  const std::string where = "platform `" + key + "`";
  if (!value.is_object()) return std::unexpected("invalid type for " + where + ": expected an object");
  auto url = optional_string(value, "url");
  if (!url) return std::unexpected(url.error() + " in " + where);
  auto signature = optional_string(value, "signature");
  if (!signature) return std::unexpected(signature.error() + " in " + where);
  if (!*url) return std::unexpected("missing field `url` in " + where);
  if (!*signature) return std::unexpected("missing field `signature` in " + where);
  auto parsed = url::parse(**url);
  if (!parsed) return std::unexpected("invalid URL `" + **url + "` in " + where + ": " + parsed.error());
  return PlatformEntry{std::string(parsed->href()), **signature};
}

bool digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int num(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  // full-date "T" full-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM); "t", "z" and a
  // space separator are accepted as RFC 3339 allows.
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  const int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
  const int hour = num(s, 11, 2), minute = num(s, 14, 2), second = num(s, 17, 2);
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos == s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  if (!digits(s, pos + 1, 2) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2)) return false;
  if (num(s, pos + 1, 2) > 23 || num(s, pos + 4, 2) > 59) return false;
  return pos + 6 == s.size();
}

std::expected<ReleaseDocument, std::string> parse_release(const json& doc) {
  if (!doc.is_object()) return std::unexpected(std::string("invalid type: expected a release object, found ") + doc.type_name());
  ReleaseDocument out;

  auto version_text = optional_string(doc, "version");
  if (!version_text) return std::unexpected(version_text.error());
  if (!*version_text) {
    version_text = optional_string(doc, "name");
    if (!version_text) return std::unexpected(version_text.error());
  }
  if (!*version_text) return std::unexpected(std::string("missing field `version`"));
  auto version = parse_version(**version_text);
  if (!version) return std::unexpected("invalid value for `version`: " + version.error());
  out.version = std::move(*version);

  auto notes = optional_string(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  out.notes = std::move(*notes);

  auto pub_date = optional_string(doc, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date && !is_rfc3339(**pub_date))
    return std::unexpected("invalid value for `pub_date`: `" + **pub_date + "` is not an RFC 3339 date and time");
  out.pub_date = std::move(*pub_date);

  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(std::string("invalid type for `platforms`: expected an object"));
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : it->items()) {
      auto entry = parse_entry(key, value);
      if (!entry) return std::unexpected(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    out.platforms = std::move(entries);
    return out;
  }

  auto url = optional_string(doc, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
  auto parsed = url::parse(**url);
  if (!parsed) return std::unexpected("invalid value for `url`: `" + **url + "`: " + parsed.error());
  auto signature = optional_string(doc, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  out.dynamic = PlatformEntry{std::string(parsed->href()), **signature};
  return out;
}

std::vector<std::string> platform_keys(const std::string& target, const std::string& arch,
                                       const std::string& bundle_type) {
  std::vector<std::string> keys;
  if (bundle_type != "unknown" && !bundle_type.empty()) keys.push_back(target + "-" + arch + "-" + bundle_type);
  keys.push_back(target + "-" + arch);
  return keys;
}

std::expected<PlatformEntry, std::string> choose_platform(const ReleaseDocument& doc,
                                                          const std::vector<std::string>& keys) {
  if (!doc.platforms) return doc.dynamic;
  for (const auto& key : keys)
    if (auto it = doc.platforms->find(key); it != doc.platforms->end()) return it->second;
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return std::unexpected("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace update
