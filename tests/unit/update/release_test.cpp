/*
 * Checks how a release document becomes a version with download entries, which RFC 3339 dates are
 * accepted, and how a platform entry is chosen. A document comes in two forms: one with url and
 * signature at the top level, and one with a `platforms` object that maps keys to such pairs. For
 * the second form, platform_keys lists the keys to try and choose_platform takes the first one
 * present. Refusals are matched by their text, because it names the field at fault.
 */
#include <gtest/gtest.h>

#include "update/protocol/release.h"

namespace {

using nlohmann::json;

TEST(Release, ReadsDynamicAndStaticForms) {
  // The leading "v" of the version is dropped on parsing, and the unknown member "x" does no harm.
  auto dynamic = update::parse_release(json::parse(R"({"version": "v1.0.9", "notes": "n",
      "pub_date": "2026-01-31T08:00:00Z", "url": "https://d.example/a.AppImage", "signature": "c2ln", "x": 1})"));
  ASSERT_TRUE(dynamic) << dynamic.error();
  EXPECT_EQ(update::to_string(dynamic->version), "1.0.9");
  EXPECT_EQ(dynamic->notes, "n");
  EXPECT_EQ(dynamic->pub_date, "2026-01-31T08:00:00Z");
  // Without "platforms" the optional stays empty, and the download entry is found in `dynamic`
  // instead.
  EXPECT_FALSE(dynamic->platforms);
  EXPECT_EQ(dynamic->dynamic.url, "https://d.example/a.AppImage");

  // With "platforms" present, top-level url and signature are ignored, even when absent.
  auto stat = update::parse_release(json::parse(R"({"name": "1.1.0",
      "platforms": {"linux-x86_64": {"url": "https://d.example/b", "signature": "s"}}})"));
  // The version came from "name" here, which stands in for a missing "version".
  ASSERT_TRUE(stat) << stat.error();
  EXPECT_EQ(update::to_string(stat->version), "1.1.0");
  ASSERT_TRUE(stat->platforms);
  EXPECT_EQ(stat->platforms->at("linux-x86_64").url, "https://d.example/b");
}

TEST(Release, NamesWhatMakesADocumentInvalid) {
  // A null url is reported like a missing one. A version of the wrong JSON type and one with
  // malformed text get different messages, and 2026-02-30 is refused although its form is right,
  // because that day does not exist.
  const struct {
    const char* doc;
    const char* error;  // expected prefix
  } cases[] = {
      {R"({"version": "1.0.9", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.9", "url": "https://d/x"})", "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.9", "url": null, "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.9", "url": "https://d/x", "signature": "s", "pub_date": "2026-01-31"})",
       "invalid value for `pub_date`: "},
      {R"({"version": "1.0.9", "url": "https://d/x", "signature": "s", "pub_date": "2026-02-30T00:00:00Z"})",
       "invalid value for `pub_date`: "},
      {R"({"url": "https://d/x", "signature": "s"})", "missing field `version`"},
      {R"({"version": "1.0", "url": "https://d/x", "signature": "s"})", "invalid value for `version`"},
      {R"({"version": 109, "url": "https://d/x", "signature": "s"})", "invalid type for `version`"},
      {R"({"version": "1.0.9", "url": "/relative", "signature": "s"})", "invalid value for `url`"},
      {R"({"version": "1.0.9", "platforms": {"linux-x86_64": {"url": "https://d/x"}}})",
       "missing field `signature` in platform `linux-x86_64`"},
      {R"({"version": "1.0.9", "platforms": []})", "invalid type for `platforms`"},
      {R"([1, 2])", "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = update::parse_release(json::parse(c.doc));
    ASSERT_FALSE(r) << c.doc;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.doc << " gave: " << r.error();
  }
}

TEST(Release, AcceptsRfc3339Forms) {
  // Accepted are lower-case "t" and "z", a space between date and time, a second of 60, a
  // fraction, and the offset -00:00. 2024 is a leap year, so its 29 February exists.
  for (const char* ok : {"2026-01-31T08:00:00Z", "2026-01-31t08:00:00z", "2024-02-29T23:59:60.123+05:30",
                         "2026-01-31 08:00:00-00:00"})
    EXPECT_TRUE(update::is_rfc3339(ok)) << ok;
  // Each text breaks one point of the form: no time, no offset, a one-digit month, 29 February in
  // a common year, hour 24, an offset without its colon, a point with no digits after it, a
  // trailing space, and the HTTP date form.
  for (const char* bad : {"2026-01-31", "2026-01-31T08:00:00", "2026-1-31T08:00:00Z", "2025-02-29T00:00:00Z",
                          "2026-01-31T24:00:00Z", "2026-01-31T08:00:00+0100", "2026-01-31T08:00:00.Z",
                          "2026-01-31T08:00:00Z ", "Sat, 31 Jan 2026 08:00:00 GMT"})
    EXPECT_FALSE(update::is_rfc3339(bad)) << bad;
}

TEST(Release, ChoosesThePlatformKeyWithTheBundleTypeFirst) {
  EXPECT_EQ(update::platform_keys("linux", "x86_64", "appimage"),
            (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  // The bundle type "unknown" adds no key of its own, so only the plain key is tried.
  EXPECT_EQ(update::platform_keys("linux", "x86_64", "unknown"), (std::vector<std::string>{"linux-x86_64"}));

  auto both = update::parse_release(json::parse(R"({"version": "1.0.9", "platforms": {
      "linux-x86_64": {"url": "https://d/plain", "signature": "s"},
      "linux-x86_64-appimage": {"url": "https://d/appimage", "signature": "s"}}})"));
  ASSERT_TRUE(both);
  // Both keys are in the document, so the order of the key list decides: the entry for the bundle
  // type wins over the plain one.
  EXPECT_EQ(update::choose_platform(*both, update::platform_keys("linux", "x86_64", "appimage"))->url,
            "https://d/appimage");
  // There is no "linux-x86_64-deb" entry, so the search falls back to the plain key.
  EXPECT_EQ(update::choose_platform(*both, update::platform_keys("linux", "x86_64", "deb"))->url, "https://d/plain");

  auto other = update::parse_release(json::parse(R"({"version": "1.0.9", "platforms": {
      "windows-x86_64": {"url": "https://d/w", "signature": "s"}}})"));
  ASSERT_TRUE(other);
  // The message lists the keys in the order they were tried, quoted and separated by commas.
  EXPECT_EQ(update::choose_platform(*other, update::platform_keys("linux", "x86_64", "appimage")).error(),
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
            "response `platforms` object");
  EXPECT_EQ(update::choose_platform(*other, update::platform_keys("linux", "x86_64", "unknown")).error(),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

}  // namespace
