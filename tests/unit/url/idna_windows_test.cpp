// UTS #46 comes from the system's icu.dll, found at run time: Windows 10 and later
// have it, Wine has not. Either way a domain outside ASCII is handled without a crash.
#include <gtest/gtest.h>

#include "platform/system_library.h"
#include "url/url.h"

namespace {

TEST(IdnaOnWindows, UsesTheSystemsIcuOrRefusesTheDomain) {
  const auto parsed = url::parse("https://B\xC3\xBC" "cher.example/");
  if (platform::system_library_function("icu.dll", "uidna_openUTS46") != nullptr) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->href(), "https://xn--bcher-kva.example/");
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "invalid international domain name");
  }
  // ASCII domains need no ICU.
  const auto ascii = url::parse("https://WWW.Vontaro.example/app");
  ASSERT_TRUE(ascii.has_value());
  EXPECT_EQ(ascii->href(), "https://www.vontaro.example/app");
}

}  // namespace
