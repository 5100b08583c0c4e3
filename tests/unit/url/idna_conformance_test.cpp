// toascii.json and IdnaTestV2.json: each input as the host of "https://<input>/x".

#include <gtest/gtest.h>

#include "url/url.h"
#include "unicode_versions.h"
#include "wpt_data.h"

namespace {

using url_test::load_wpt;
using url_test::newer_unicode_reason;
using url_test::Tally;

void run_host_cases(const std::string& file) {
  Tally tally(file);
  for (const auto& t : load_wpt(file)) {
    // Entries that are not objects hold no case.
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    if (input.empty()) continue;  // "https:///x" would not put it in the host at all
    auto u = url::parse("https://" + input + "/x");
    bool ok;
    std::string detail;
    // A null or absent output means the host must be refused.
    if (t.value("output", nlohmann::json()).is_null()) {
      ok = !u.has_value();
      if (u) detail = "expected failure, got " + std::string(u->href());
    } else {
      const std::string expected = t["output"];
      // The test on u comes first, so a failed parse is never dereferenced. With no port in the
      // URL, host and hostname must be equal.
      ok = u && u->host() == expected && u->hostname() == expected && u->pathname() == "/x" &&
           u->href() == "https://" + expected + "/x";
      detail = (u ? "href " + std::string(u->href()) : "failure: " + u.error()) +
               ", expected host " + expected;
    }
    // The Unicode version is consulted only after a mismatch, so an input with a changed code
    // point that still gives the expected answer counts as a pass, and one that does not is
    // recorded as known.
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
