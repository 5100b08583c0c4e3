// Fuzz target for the release document parser. Any JSON text the update service
// answers is refused with a reason or read into a document that holds together: a
// version that prints and reads back the same, URLs in their normal form, a date in
// RFC 3339, each platform found by its own key, and the document written back out
// reads to the same document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "update/protocol/release.h"
#include "url/url.h"

namespace {

using nlohmann::json;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for the %zu-byte document:\n", what, text.size());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

bool normal_url(const std::string& text) {
  auto u = url::parse(text);
  return u && u->href() == text;
}

json written(const update::ReleaseDocument& doc) {
  json out = {{"version", update::to_string(doc.version)}};
  if (doc.notes) out["notes"] = *doc.notes;
  if (doc.pub_date) out["pub_date"] = *doc.pub_date;
  if (doc.platforms) {
    out["platforms"] = json::object();
    for (const auto& [key, entry] : *doc.platforms) out["platforms"][key] = {{"url", entry.url}, {"signature", entry.signature}};
  } else {
    out["url"] = doc.dynamic.url;
    out["signature"] = doc.dynamic.signature;
  }
  return out;
}

bool same(const update::ReleaseDocument& a, const update::ReleaseDocument& b) {
  auto entries = [](const update::ReleaseDocument& d) {
    std::vector<std::pair<std::string, std::string>> out;
    if (d.platforms)
      for (const auto& [key, entry] : *d.platforms) out.emplace_back(key + " " + entry.url, entry.signature);
    else
      out.emplace_back(d.dynamic.url, d.dynamic.signature);
    return out;
  };
  return update::to_string(a.version) == update::to_string(b.version) && a.notes == b.notes &&
         a.pub_date == b.pub_date && a.platforms.has_value() == b.platforms.has_value() && entries(a) == entries(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return 0;
  std::expected<update::ReleaseDocument, std::string> release = std::unexpected("");
  try {
    release = update::parse_release(doc);
  } catch (const std::exception& e) {
    fail(e.what(), text);
  }
  if (!release) {
    if (release.error().empty()) fail("refused without a reason", text);
    return 0;
  }
  const auto again = update::parse_version(update::to_string(release->version));
  if (!again || update::to_string(*again) != update::to_string(release->version)) fail("the version does not read back", text);
  if (release->pub_date && !update::is_rfc3339(*release->pub_date)) fail("a date that is not RFC 3339", text);
  if (release->platforms) {
    for (const auto& [key, entry] : *release->platforms) {
      if (!normal_url(entry.url)) fail("a platform URL not in its normal form", text);
      const auto chosen = update::choose_platform(*release, {key});
      if (!chosen || chosen->url != entry.url || chosen->signature != entry.signature)
        fail("a platform not found by its key", text);
    }
  } else if (!normal_url(release->dynamic.url)) {
    fail("the URL is not in its normal form", text);
  }
  const auto reread = update::parse_release(written(*release));
  if (!reread || !same(*reread, *release)) fail("the document written back reads otherwise", text);
  return 0;
}
