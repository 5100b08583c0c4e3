/*
 * Checks which ids toolkit::usable_startup_id accepts, one table row per id: length, emptiness,
 * control characters and UTF-8 validity decide, while spaces and non-ASCII text pass.
 */
#include "toolkit/startup_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StartupId, OnlyAnIdOfASaneLengthAndFormReachesTheDisplay) {
  // The length rows straddle this limit: exactly this many bytes pass, one more fails.
  const std::size_t most = toolkit::max_startup_id_bytes;
  const struct {
    std::string id;
    bool usable;
  } cases[] = {
      {"e2e-second-launch_TIME1700000000", true},
      {"gnome-shell/终端/2345-4-host_TIME12345", true},  // an application's name, spaces and all
      {"gnome-shell/Text Editor/1-2-host_TIME3", true},
      {"0b0d0a1c-6a3e-4c3d-8f0e-3c2b1a090807", true},  // an activation token
      {std::string(most, 'x'), true},
      {std::string(most + 1, 'x'), false},
      {std::string(16 << 20, 'x'), false},
      {"", false},
      {"id\nwith a line end", false},
      {"id\twith a tab", false},
      {"id\x7f", false},
      {"id\xc2\x85", false},  // U+0085, a control
      {"id\xc2\xa0nbsp", true},
      {"id\xff", false},      // not UTF-8
      {std::string("id\0nul", 6), false},
  };
  // One row is 16 MiB long, so a failure prints at most 60 bytes of the id.
  for (const auto& c : cases)
    EXPECT_EQ(toolkit::usable_startup_id(c.id), c.usable) << c.id.substr(0, 60) << " (" << c.id.size() << " bytes)";
}

}  // namespace
