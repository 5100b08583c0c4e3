/*
 * Checks that versions are parsed strictly, printed back without their leading "v"s, and ordered,
 * with build metadata taking part in the order.
 */
#include <gtest/gtest.h>

#include "update/protocol/semver.h"

namespace {

using update::compare;
using update::parse_version;

TEST(Semver, ParsesAndPrintsTextForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.0.8", "1.0.8"},
      {"v1.0.9", "1.0.9"},
      {"vvv2.10.0", "2.10.0"},
      {"1.0.8-beta.1", "1.0.8-beta.1"},
      {"1.0.8-rc-1+build.007", "1.0.8-rc-1+build.007"},
      {"0.0.0+sha.5114f85", "0.0.0+sha.5114f85"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error();
    EXPECT_EQ(update::to_string(*v), c.out);
  }
}

TEST(Semver, RejectsMalformedVersions) {
  for (const char* bad : {"", "v", "1", "1.0", "1.0.8.1", "01.0.8", "1.0.08", "1.0.8-", "1.0.8-01", "1.0.8-a..b",
                          "1.0.8+", "1.0.8+a_b", " 1.0.8", "V1.0.8", "1.0.x", "-1.0.8", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Semver, OrdersByPrecedence) {
  // Each version is strictly greater than the one before it.
  const char* ascending[] = {
      "1.0.7",         "1.0.8-0",        "1.0.8-1",       "1.0.8-2",     "1.0.8-10",   "1.0.8-alpha",
      "1.0.8-alpha.1", "1.0.8-alpha.beta", "1.0.8-beta",  "1.0.8-beta.2", "1.0.8-beta.11", "1.0.8-rc.1",
      "1.0.8",         "1.0.8+1",        "1.0.8+2",       "1.0.8+10",    "1.0.8+a",    "1.0.9-beta",
      "1.0.9",         "1.1.0",          "2.0.0",
  };
  // Every pair is compared in both directions and with itself, so the order of the indices is the
  // expected result: "1.0.8-2" at 3 and "1.0.8-10" at 4 must give less, as numbers and not as
  // text. Build metadata counts too: "1.0.8" comes before "1.0.8+1", though the SemVer standard
  // ignores it.
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      const auto a = parse_version(ascending[i]), b = parse_version(ascending[j]);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(compare(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

}  // namespace
