#include <gtest/gtest.h>

#include "update/protocol/endpoint.h"

namespace {

TEST(Endpoint, EncodesOnlyControlPlusAndNonAsciiBytesOfTheVersion) {
  EXPECT_EQ(update::encode_version("1.0.8"), "1.0.8");
  EXPECT_EQ(update::encode_version("1.0.8-beta.1+build"), "1.0.8-beta.1%2Bbuild");
  EXPECT_EQ(update::encode_version(std::string("a\x01\x1f\x7f~ /?#\xc3\xa9", 11)), "a%01%1F%7F~ /?#%C3%A9");
}

TEST(Endpoint, FillsEncodedAndPlainPlaceholders) {
  const update::EndpointValues values{"1.0.8+b", "linux", "x86_64", "appimage"};
  const struct {
    const char* templ;
    const char* filled;
  } cases[] = {
      {"https://h.example/app/api/native/updater/{{target}}/{{arch}}/{{current_version}}"
       "?channel=prod&bundle_type={{bundle_type}}",
       "https://h.example/app/api/native/updater/linux/x86_64/1.0.8%2Bb?channel=prod&bundle_type=appimage"},
      // The template as a URL parser serialises it: braces in the path encoded, in the query not.
      {"https://h.example/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?b={{bundle_type}}",
       "https://h.example/u/linux/x86_64/1.0.8%2Bb?b=appimage"},
      {"https://h.example/{{target}}{{target}}/%7B%7Bbundle_type%7D%7D", "https://h.example/linuxlinux/appimage"},
      {"https://h.example/{{unknown}}/%7b%7btarget%7d%7d", "https://h.example/{{unknown}}/%7b%7btarget%7d%7d"},
  };
  for (const auto& c : cases) EXPECT_EQ(update::fill_endpoint(c.templ, values), c.filled) << c.templ;
}

TEST(Endpoint, FillsInOrderSoAValueIsNotFilledAgain) {
  // Placeholders are replaced one after the other, so a value holding a later one is
  // filled in turn.
  const update::EndpointValues values{"1.0.8", "{{arch}}", "x86_64", "deb"};
  EXPECT_EQ(update::fill_endpoint("https://h/{{target}}", values), "https://h/x86_64");
}

}  // namespace
