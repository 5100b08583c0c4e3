#include "shell/recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using shell::RecoveryStep;

// Process ends at the given offsets from the first one, and the step each gets.
struct Case {
  const char* label;
  std::vector<std::chrono::seconds> ends;
  std::vector<RecoveryStep> steps;
};

// The test list shows the case's label, not a byte dump.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class Recovery : public testing::TestWithParam<Case> {};

TEST_P(Recovery, StepsFollowHowSoonTheProcessEndsAgain) {
  shell::RecoveryState state;
  const auto start = std::chrono::steady_clock::now();
  std::vector<RecoveryStep> steps;
  for (auto offset : GetParam().ends) steps.push_back(shell::next_recovery_step(state, start + offset));
  EXPECT_EQ(steps, GetParam().steps);
}

constexpr auto reload = RecoveryStep::reload;
constexpr auto software = RecoveryStep::reload_in_software;
constexpr auto give_up = RecoveryStep::give_up;

INSTANTIATE_TEST_SUITE_P(
    Windows, Recovery,
    testing::Values(Case{"OneEndReloads", {0s}, {reload}},
                    Case{"QuickEndsEscalate", {0s, 5s, 10s}, {reload, software, give_up}},
                    Case{"GivenUpStaysGivenUpWhileEndsComeQuickly", {0s, 5s, 10s, 15s}, {reload, software, give_up, give_up}},
                    // Each step is measured from the one before, not from the first end.
                    Case{"EachStepHasItsOwnWindow", {0s, 25s, 50s}, {reload, software, give_up}},
                    Case{"ALongRunStartsAfresh", {0s, 5s, 100s}, {reload, software, reload}},
                    Case{"AtTheWindowsEdgeStillEscalates", {0s, 30s}, {reload, software}},
                    Case{"JustPastTheWindowStartsAfresh", {0s, 31s}, {reload, reload}}),
    [](const auto& info) { return testing::PrintToString(info.param); });

}  // namespace
