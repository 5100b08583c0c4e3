/*
 * Checks the address of the offline page, which carries the reason for a failure as a query
 * parameter. One test sends each line through the address and reads it back, one covers the reason
 * that adds no query, and the last checks which addresses count as the offline page.
 */
#include "shell/offline_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::OfflineReason;

// Gives the value of the first pair named reason, or a marker that makes a missing pair visible in
// the failure text.
std::string reason_pair(const url::Url& address) {
  for (const auto& [name, value] : address.query_pairs())
    if (name == "reason") return value;
  return "<none>";
}

// The page reads the line back with URLSearchParams: every line must come back whole.
TEST(OfflinePage, EachLineTravelsWholeInTheAddress) {
  // The reason unreachable is left out here, because its address has no query to read a line from.
  for (auto reason : {OfflineReason::cannot_connect, OfflineReason::no_answer, OfflineReason::connection_reset,
                      OfflineReason::untrusted_certificate, OfflineReason::load_failed, OfflineReason::out_of_memory,
                      OfflineReason::keeps_ending, OfflineReason::not_responding}) {
    const url::Url address = shell::offline_page_address(reason);
    EXPECT_FALSE(shell::offline_line(reason).empty());
    EXPECT_EQ(reason_pair(address), shell::offline_line(reason)) << address.href();
    EXPECT_TRUE(shell::is_offline_page(address)) << address.href();
  }
}

TEST(OfflinePage, AFailedCheckAtStartShowsThePageAsItIs) {
  EXPECT_EQ(shell::offline_page_address(OfflineReason::unreachable).href(), "kwb://localhost/offline.html");
}

// The network-change retry acts on the offline page whatever its line, and on nothing else.
TEST(OfflinePage, TellsTheOfflinePageFromOtherAddresses) {
  // Scheme, host and path must all match, while query and fragment play no part: the same path
  // under http or on another host is not the page.
  const std::pair<const char*, bool> cases[] = {
      {"kwb://localhost/offline.html", true},
      {"kwb://localhost/offline.html?reason=%E6%97%A0", true},
      {"kwb://localhost/offline.html#top", true},
      {"kwb://localhost/splash.html", false},
      {"kwb://localhost/", false},
      {"kwb://elsewhere/offline.html", false},
      {"http://localhost/offline.html", false},
      {"http://127.0.0.1:8000/offline.html?reason=x", false},
  };
  for (const auto& [text, expected] : cases) {
    auto address = url::parse(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(shell::is_offline_page(*address), expected) << text;
  }
}

}  // namespace
