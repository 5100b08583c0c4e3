#pragma once
// The release document the update service answers a check with.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/protocol/semver.h"

namespace update {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseDocument {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text as sent
  // Static form: entries by platform key. Dynamic form: nullopt, and `dynamic` holds
  // the top-level url and signature.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  PlatformEntry dynamic;
};

// Reads a decoded JSON value as a release document; the error names what is wrong.
std::expected<ReleaseDocument, std::string> parse_release(const nlohmann::json& doc);

// Platform keys to try, in order: "<target>-<arch>-<kind>" when the kind is known,
// then "<target>-<arch>".
std::vector<std::string> platform_keys(const std::string& target, const std::string& arch,
                                       const std::string& bundle_type);

// The entry for the first key found, or the "None of the fallback platforms" error.
std::expected<PlatformEntry, std::string> choose_platform(const ReleaseDocument& doc,
                                                          const std::vector<std::string>& keys);

bool is_rfc3339(std::string_view text);

}  // namespace update
