/*
 * Runs a table through choose_rendering, which picks the rendering switches from an optional
 * setting and whether the NVIDIA driver is in use. Each row gives both inputs and the three flags
 * expected back, and its label becomes the test's name.
 */
#include "shell/rendering.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* label;
  // No value means the setting is absent, which is not the same input as an empty string, though
  // both rows lead to the automatic choice.
  std::optional<std::string> setting;
  bool nvidia;
  bool disable_dmabuf;
  bool software;
  bool unknown;
};

// The test list shows the case's label, not a byte dump.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class Rendering : public testing::TestWithParam<Case> {};

TEST_P(Rendering, FollowsTheSettingAndTheDriver) {
  const Case& c = GetParam();
  const auto choice = shell::choose_rendering(c.setting, c.nvidia);
  EXPECT_EQ(choice.disable_dmabuf_renderer, c.disable_dmabuf);
  EXPECT_EQ(choice.software, c.software);
  EXPECT_EQ(choice.unknown_setting, c.unknown);
  // A reason is expected for each row, also where the default is kept.
  EXPECT_FALSE(choice.reason.empty());
}

// Labels become part of the test names, so they must be unique and hold only letters, digits and
// underscores. The flags after the setting stand in field order: nvidia, disable_dmabuf, software,
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Windows, Rendering,
    testing::Values(Case{"UnsetWithoutNvidiaKeepsTheDefault", std::nullopt, false, false, false, false},
                    Case{"UnsetOnNvidiaTurnsDmabufOff", std::nullopt, true, true, false, false},
                    Case{"AutoOnNvidiaTurnsDmabufOff", "auto", true, true, false, false},
                    Case{"EmptyIsAuto", "", true, true, false, false},
                    Case{"SoftwareEverywhere", "software", false, true, true, false},
                    Case{"HardwareKeepsTheDefaultOnNvidia", "hardware", true, false, false, false},
                    // Values are exact: anything else is auto, and is said to be wrong.
                    Case{"UnknownValueIsAuto", "Software", true, true, false, true},
                    Case{"UnknownValueWithoutNvidia", "gpu", false, false, false, true}),
    [](const auto& info) { return testing::PrintToString(info.param); });

}  // namespace
