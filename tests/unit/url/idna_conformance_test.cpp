// toascii.json and IdnaTestV2.json: each input as the host of "https://<input>/x".

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "url/url.h"
#include "wpt_data.h"

namespace {

using url_test::load_wpt;
using url_test::Tally;

// Domain to ASCII runs ICU 72, whose UTS #46 data is Unicode 15.0; the data files
// follow later UTS #46 versions. A case fails for that reason only if its input holds
// a code point whose UTS #46 status changed after 15.0. The test still fails on
// anything else.
struct Change {
  UChar32 first, last;
  const char* what;
};
constexpr Change kChangedAfterUnicode15[] = {
    {0x1E9E, 0x1E9E, "U+1E9E maps to U+00DF since UTS #46 15.1 (ICU 72 maps it to \"ss\")"},
    {0x10A0, 0x10C5, "Georgian capitals are mapped to lower case since UTS #46 16.0 (disallowed in 15.0)"},
    {0x10C7, 0x10C7, "Georgian capitals are mapped to lower case since UTS #46 16.0 (disallowed in 15.0)"},
    {0x10CD, 0x10CD, "Georgian capitals are mapped to lower case since UTS #46 16.0 (disallowed in 15.0)"},
    {0x04C0, 0x04C0, "U+04C0 is mapped since UTS #46 16.0 (disallowed in 15.0)"},
    {0x2132, 0x2132, "U+2132 is mapped since UTS #46 16.0 (disallowed in 15.0)"},
    {0x2183, 0x2183, "U+2183 is mapped since UTS #46 16.0 (disallowed in 15.0)"},
    {0x2F868, 0x2F868, "U+2F868 is mapped since UTS #46 16.0 (disallowed in 15.0)"},
    {0x115F, 0x1160, "Hangul fillers are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x3164, 0x3164, "Hangul fillers are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0xFFA0, 0xFFA0, "Hangul fillers are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x17B4, 0x17B5, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x180E, 0x180E, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x206A, 0x206F, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x1D173, 0x1D17A, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
};

std::string newer_unicode_reason(const std::string& input) {
  for (std::size_t i = 0; i < input.size();) {
    UChar32 c;
    U8_NEXT(input.data(), i, input.size(), c);
    if (c < 0) continue;
    for (const Change& change : kChangedAfterUnicode15) {
      if (c >= change.first && c <= change.last) return change.what;
    }
    if (u_charType(c) == U_UNASSIGNED) {
      return "holds a code point assigned after Unicode 15.0, unknown to ICU 72";
    }
  }
  return {};
}

void run_host_cases(const std::string& file) {
  Tally tally(file);
  for (const auto& t : load_wpt(file)) {
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    if (input.empty()) continue;  // "https:///x" would not put it in the host at all
    auto u = url::parse("https://" + input + "/x");
    bool ok;
    std::string detail;
    if (t.value("output", nlohmann::json()).is_null()) {
      ok = !u.has_value();
      if (u) detail = "expected failure, got " + std::string(u->href());
    } else {
      const std::string expected = t["output"];
      ok = u && u->host() == expected && u->hostname() == expected && u->pathname() == "/x" &&
           u->href() == "https://" + expected + "/x";
      detail = (u ? "href " + std::string(u->href()) : "failure: " + u.error()) +
               ", expected host " + expected;
    }
    if (ok) {
      tally.pass();
    } else if (const std::string reason = newer_unicode_reason(input); !reason.empty()) {
      tally.known(input, reason);
    } else {
      tally.fail(input, detail);
    }
  }
}

TEST(IdnaConformance, ToAscii) { run_host_cases("toascii.json"); }

TEST(IdnaConformance, IdnaTestV2) { run_host_cases("IdnaTestV2.json"); }

}  // namespace
