// AddressPattern: the urlpatterntestdata.json cases inside its subset, and the rules
// of the access policy's four patterns.

#include "url/address_pattern.h"

#include <gtest/gtest.h>

#include "url/url.h"
#include "wpt_data.h"

namespace {

using url_test::load_wpt;
using url_test::Tally;

// The subset: one pattern string "scheme://host[:port]" followed by the path "/*",
// whose host uses no pattern syntax (wildcards, named groups, groups, regular
// expressions; "\" escapes are fine), matched against one absolute URL string. A
// pattern path of "/" also counts when the input's path is "/", since we take "/" as
// any path where URL Pattern takes it as exactly "/".
bool in_subset(const nlohmann::json& t) {
  if (!t.contains("pattern") || !t.contains("inputs")) return false;
  // Indexing a const JSON object with an absent key is undefined, so the contains checks have to
  // come first.
  const auto& pattern = t["pattern"];
  const auto& inputs = t["inputs"];
  // Object patterns and patterns with a separate base URL are left out by asking for exactly one
  // string.
  if (!pattern.is_array() || pattern.size() != 1 || !pattern[0].is_string()) return false;
  if (!inputs.is_array() || inputs.size() != 1 || !inputs[0].is_string()) return false;
  const std::string p = pattern[0];
  const std::size_t sep = p.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  // Letters only, so a scheme such as "http{s}?" falls outside the subset. The cast is needed
  // because isalpha is undefined for negative char values.
  for (std::size_t i = 0; i < sep; ++i) {
    if (!std::isalpha(static_cast<unsigned char>(p[i]))) return false;
  }
  const std::size_t slash = p.find('/', sep + 3);
  if (slash == std::string::npos) return false;
  const std::string authority = p.substr(sep + 3, slash - sep - 3);
  const std::string path = p.substr(slash);
  bool brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    // An escaped character is skipped unseen, so "\{" does not count as pattern syntax.
    if (c == '\\') {
      ++i;
      continue;
    }
    if (std::string_view("*(){}+?#@").find(c) != std::string_view::npos) return false;
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
    // A colon inside brackets, as in "[::1]", leaves the subset; outside them it may introduce the
    // port.
    if (c == ':' && brackets) return false;
  }
  if (path == "/*") return true;
  if (path != "/") return false;
  // An input that does not parse has no path to compare, so its case is left out too.
  auto input = url::parse(inputs[0].get<std::string>());
  return input && input->pathname() == "/";
}

TEST(AddressPatternConformance, UrlPatternSubset) {
  Tally tally("urlpatterntestdata.json (scheme://host[:port]/* subset)");
  for (const auto& t : load_wpt("urlpatterntestdata.json")) {
    if (!in_subset(t)) continue;
    const std::string pattern = t["pattern"][0];
    const std::string input = t["inputs"][0];
    const std::string label = pattern + " ~ " + input;
    auto compiled = url::AddressPattern::parse(pattern);
    // "error" says the pattern itself is invalid, so the input is not looked at. The null default
    // keeps an absent key from throwing.
    if (t.value("expected_obj", nlohmann::json()) == "error") {
      tally.check(!compiled, label, "pattern should not parse");
      continue;
    }
    // Inside the subset a refused pattern is a failure, not a reason to skip.
    if (!compiled) {
      tally.fail(label, "pattern does not parse: " + compiled.error());
      continue;
    }
    auto u = url::parse(input);
    // An absent or null expected_match means no match. Any other value means a match, and its
    // captured groups are not compared.
    const bool expected = !t.value("expected_match", nlohmann::json()).is_null();
    // An input that does not parse counts as not matching.
    const bool got = u && compiled->matches(*u);
    tally.check(got == expected, label, expected ? "should match" : "should not match");
  }
}

// A parse failure on either side fails the test through EXPECT_TRUE, so a case that expects false
// cannot pass because of a malformed string. ASSERT would not compile here, as the function
// returns a value.
bool matches(std::string_view pattern, std::string_view address) {
  auto p = url::AddressPattern::parse(pattern);
  auto u = url::parse(address);
  EXPECT_TRUE(p.has_value()) << pattern;
  EXPECT_TRUE(u.has_value()) << address;
  return p && u && p->matches(*u);
}

TEST(AddressPattern, LoopbackPatternsNeedTheirPortAndScheme) {
  struct Case {
    const char* pattern;
    const char* address;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8000/*", "http://127.0.0.1:8000/any/path?q=1#f", true},
      {"http://127.0.0.1:8000/*", "http://127.0.0.1:8000", true},
      {"http://localhost:8000/*", "http://localhost:8000/", true},
      {"http://localhost:8000/*", "http://LOCALHOST:8000/x", true},
      {"http://localhost:8000/*", "http://localhost:8001/", false},
      {"http://localhost:8000/*", "http://localhost/", false},
      {"http://localhost:8000/*", "https://localhost:8000/", false},
      {"http://127.0.0.1:8000/*", "http://localhost:8000/", false},
      // The same address written as a number is the same host once parsed.
      {"http://127.0.0.1:8000/*", "http://2130706433:8000/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.address), c.allowed) << c.pattern << " ~ " << c.address;
  }
}

TEST(AddressPattern, SiteHostsTakeOnlyTheDefaultPortAndNoOtherSubdomain) {
  // The last three addresses carry the site's name in the path, as a prefix of a longer host and
  // as user info before "@"; in each the real host is another one.
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://www.vontaro.example/app", true},
      {"https://www.vontaro.example:443/app/course/12?tab=2#top", true},
      {"https://WWW.Vontaro.Example./app", false},  // a trailing dot is another host
      {"https://WWW.Vontaro.Example/app", true},
      {"https://www.vontaro.example:8443/app", false},
      {"https://cdn.vontaro.example/app", false},
      {"https://vontaro.example/app", false},
      {"http://www.vontaro.example/app", false},
      {"https://evil.example/www.vontaro.example", false},
      {"https://www.vontaro.example.evil.example/", false},
      {"https://www.vontaro.example@evil.example/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches("https://www.vontaro.example/*", c.address), c.allowed) << c.address;
  }
  EXPECT_TRUE(matches("https://vontaro.example/*", "https://vontaro.example/"));
  // A pattern that spells the default port is the same pattern.
  EXPECT_TRUE(matches("https://vontaro.example:443/*", "https://vontaro.example/x"));
}

TEST(AddressPattern, PathRules) {
  // No path and "/" both stand for any path.
  EXPECT_TRUE(matches("https://h.example", "https://h.example/any"));
  EXPECT_TRUE(matches("https://h.example/", "https://h.example/any"));
  EXPECT_TRUE(matches("https://h.example/app/*", "https://h.example/app/x"));
  EXPECT_FALSE(matches("https://h.example/app/*", "https://h.example/apple"));
  // Without a star the path must be equal, but the query is not compared.
  EXPECT_TRUE(matches("https://h.example/app", "https://h.example/app?x"));
  EXPECT_FALSE(matches("https://h.example/app", "https://h.example/app/x"));
  // Star-only query and fragment parts are accepted because they restrict nothing; the next test
  // shows "?x=1" being refused.
  EXPECT_TRUE(matches("https://h.example/*?*#*", "https://h.example/a?b#c"));
}

TEST(AddressPattern, RefusesWhatItCannotMatchExactly) {
  // Each string breaks one rule, among them a missing scheme or host, wildcards or groups in the
  // host, port or path, user info, a fixed query, a port above 65535 and a space in the host.
  for (const char* bad : {"", "h.example/*", "://h.example/*", "https:///*",
                          "https://*.h.example/*", "https://:name.example/*",
                          "https://h.example:(80|8000)/*", "https://user@h.example/*",
                          "https://h.example/*?x=1", "https://h.example/{a}/*",
                          "https://h.example:99999/*", "https://exa mple/*"}) {
    EXPECT_FALSE(url::AddressPattern::parse(bad).has_value()) << bad;
  }
}

}  // namespace
