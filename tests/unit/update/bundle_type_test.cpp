/*
 * Checks the bundle type stamped into an executable from both ends: the reader built into the
 * program and the script that writes and reads the field from outside. The second test stamps a
 * copy of this very binary and runs the first test inside it, passing the expected kind through
 * the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "service_fixture.h"
#include "update/protocol/bundle_type.h"

namespace {

namespace fs = std::filesystem;

// Run unstamped this reads "unknown"; the round trip below runs a stamped copy of this
// program with the kind it expects in KWB_EXPECT_BUNDLE_TYPE.
TEST(BundleType, ReadsTheFieldOfTheRunningExecutable) {
  const char* expected = std::getenv("KWB_EXPECT_BUNDLE_TYPE");
  EXPECT_EQ(update::stamped_bundle_type(), expected ? expected : "unknown");
}

TEST(BundleType, StampScriptRoundTripsOnACopyOfThisProgram) {
  fixture::TempDir temp;
  const auto copy = temp.path / "probe";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  const auto size = fs::file_size(copy);
  const std::string script = KWB_BUNDLE_TYPE_SCRIPT;

  auto read = fixture::run({script, "read", copy.string()});
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output, "unknown\n");

  for (const char* kind : {"appimage", "deb"}) {
    auto stamp = fixture::run({script, "stamp", copy.string(), kind});
    ASSERT_EQ(stamp.status, 0) << stamp.output;
    EXPECT_EQ(fs::file_size(copy), size);
    EXPECT_EQ(fixture::run({script, "read", copy.string()}).output, std::string(kind) + "\n");
    // The filter keeps the copy to the reading test; without it the copy would run this test too
    // and start copies of its own.
    auto probe = fixture::run({copy.string(), "--gtest_filter=BundleType.ReadsTheFieldOfTheRunningExecutable"},
                              {std::string("KWB_EXPECT_BUNDLE_TYPE=") + kind});
    EXPECT_EQ(probe.status, 0) << probe.output;
  }

  auto bad = fixture::run({script, "stamp", copy.string(), "exe; rm -rf /"});
  EXPECT_NE(bad.status, 0);
  // The refused stamp must leave the field as the last round of the loop wrote it.
  EXPECT_EQ(fixture::run({script, "read", copy.string()}).output, "deb\n");
  fixture::write_file(temp.path / "plain", "no field here");
  EXPECT_NE(fixture::run({script, "read", (temp.path / "plain").string()}).status, 0);
}

}  // namespace
