/*
 * Checks the address loaded for a cache reset and the path it leads back to. return_path compares
 * the current address with the start address and gives the current path and query, or /app where
 * that address cannot be used. cache_reset_address keeps the start address's origin and user
 * information, and carries the way back percent-encoded in its redirect parameter.
 */
#include <gtest/gtest.h>

#include "menus/menu_events.h"

namespace {

// The text must be an absolute URL that parses, since the value is read right after the check.
url::Url must(std::string_view text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// The name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters and digits.
struct ReturnCase {
  const char* name;  // the case's name in the test list
  const char* start;
  const char* current;  // nullptr: the current address cannot be read
  const char* expected;
};

// The test list shows the case's name, not a byte dump.
void PrintTo(const ReturnCase& c, std::ostream* out) { *out << c.name; }

// Empty, as it serves just to tie the parameter type to the suite for TEST_P and GetParam.
class ReturnPath : public testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnPath, FollowsTheOriginAndPathRules) {
  const auto& c = GetParam();
  // Stays empty for a nullptr, which is how an unreadable address reaches return_path.
  std::optional<url::Url> current;
  if (c.current) current = must(c.current);
  EXPECT_EQ(menus::return_path(must(c.start), current), c.expected);
}

// The origin must match first: port 443 is the https default and so equals no port, while another
// host, scheme or port falls back. The path is then compared as plain text, not by segments, which
// is why /apple passes for /app and /login does not. The file case falls back although scheme and
// path prefix agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReturnPath,
    testing::Values(ReturnCase{"PathQueryKeptFragmentDropped", "https://www.vontaro.example/app", "https://www.vontaro.example/app/course/12?tab=2#top",
                               "/app/course/12?tab=2"},
                    ReturnCase{"PathOutsideTheStartFallsBack", "https://www.vontaro.example/app", "https://www.vontaro.example/login", "/app"},
                    ReturnCase{"StartAsPrefixWithoutSeparatorKept", "https://www.vontaro.example/app", "https://www.vontaro.example/apple", "/apple"},
                    ReturnCase{"EmptyQueryKept", "https://www.vontaro.example/app", "https://www.vontaro.example/app?", "/app?"},
                    ReturnCase{"DefaultPortSameOrigin", "https://www.vontaro.example/app", "https://www.vontaro.example:443/app/x", "/app/x"},
                    ReturnCase{"OtherHostFallsBack", "https://www.vontaro.example/app", "https://vontaro.example/app/x", "/app"},
                    ReturnCase{"OtherSchemeFallsBack", "https://www.vontaro.example/app", "http://www.vontaro.example/app/x", "/app"},
                    ReturnCase{"LocalPageFallsBack", "https://www.vontaro.example/app", "kwb://localhost/offline.html", "/app"},
                    ReturnCase{"OtherPortFallsBack", "http://127.0.0.1:8000/app", "http://127.0.0.1:8001/app/x", "/app"},
                    ReturnCase{"UnreadableAddressFallsBack", "http://127.0.0.1:8000/app", nullptr, "/app"},
                    ReturnCase{"FileSchemeFallsBack", "file:///app", "file:///app/x", "/app"}),
    [](const auto& info) { return testing::PrintToString(info.param); });

TEST(CacheResetAddress, ReplacesPathQueryAndFragment) {
  // The start address loses its own query and fragment. The current path and query are encoded (/
  // as %2F, ? as %3F, = as %3D), so tab=2 stays inside redirect and is not read as a parameter of
  // the reset page. The last argument ends up in desktop_reset as given.
  auto address = menus::cache_reset_address(must("https://www.vontaro.example/app?debug=1#top"),
                                            must("https://www.vontaro.example/app/course/12?tab=2#top"), "1734300000000");
  EXPECT_EQ(address.href(),
            "https://www.vontaro.example/app/cache-reset?redirect=%2Fapp%2Fcourse%2F12%3Ftab%3D2&desktop_reset=1734300000000");
}

TEST(CacheResetAddress, KeepsUserInformationAndPort) {
  // The start path /x leaves no trace: the reset page and the redirect are both under /app, even
  // without a current address.
  auto address = menus::cache_reset_address(must("http://u:p@127.0.0.1:8000/x"), std::nullopt, "5");
  EXPECT_EQ(address.href(), "http://u:p@127.0.0.1:8000/app/cache-reset?redirect=%2Fapp&desktop_reset=5");
}

}  // namespace
