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
                    // A page killed some 40 s after each load: a short window
                    // would reload it for ever.
                    Case{"SlowEndsStillEscalate", {0s, 40s, 80s, 120s}, {reload, software, give_up, give_up}},
                    Case{"EndsWithinTheHorizonCount", {0s, 599s, 600s}, {reload, software, give_up}},
                    Case{"ALongRunStartsAfresh", {0s, 5s, 700s}, {reload, software, reload}},
                    // Only ends within the horizon of the latest count: the first has aged out.
                    Case{"OldEndsAgeOut", {0s, 400s, 700s, 1301s}, {reload, software, software, reload}}),
    [](const auto& info) { return testing::PrintToString(info.param); });

TEST(MainRecovery, AnEndOverTheMemoryLimitGivesUpAtOnceAndCounts) {
  shell::RecoveryState state;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shell::next_main_recovery_step(state, start, toolkit::ended_over_memory_limit), give_up);
  // The user's retry loaded the page again; a crash soon after escalates past it.
  EXPECT_EQ(shell::next_main_recovery_step(state, start + 60s, "crashed"), software);
}

TEST(MainRecovery, TheOfflinePageSaysWhyThePageWasGivenUp) {
  EXPECT_EQ(shell::given_up_because(toolkit::ended_over_memory_limit), shell::OfflineReason::out_of_memory);
  EXPECT_EQ(shell::given_up_because(toolkit::ended_by_program), shell::OfflineReason::not_responding);
  EXPECT_EQ(shell::given_up_because("crashed"), shell::OfflineReason::keeps_ending);
}

}  // namespace
