/*
 * Loads libraries by name and checks that a missing library gives an error and a missing symbol a
 * null pointer.
 */
#include <gtest/gtest.h>

#include "platform/shared_library.h"

namespace {

TEST(SharedLibrary, MissingLibraryIsAnErrorNamingIt) {
  auto library = platform::load_shared_library("libkwb-not-installed.so.7");
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("libkwb-not-installed.so.7"), std::string::npos) << library.error();
}

TEST(SharedLibrary, SymbolsOfALoadedLibraryAndNoneForAMissingName) {
  auto library = platform::load_shared_library("libc.so.6");
  ASSERT_TRUE(library) << library.error();
  // The lookup result has no function type, so it is cast to strlen's signature before the call
  // that proves it is usable.
  auto* length = reinterpret_cast<std::size_t (*)(const char*)>(platform::shared_library_symbol(*library, "strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("start"), 5u);
  EXPECT_EQ(platform::shared_library_symbol(*library, "kwb_no_such_symbol"), nullptr);
}

}  // namespace
