// Hidden temporary files in Downloads carry their process's id; the next start
// removes those of processes that have ended, on both systems.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/hidden_temp_name.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Lists the folder's own entries without going into subfolders. A set compares equal whatever
// order the directory is read in.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(AbandonedTemps, OnlyTheFilesOfEndedProcessesGo) {
  // The random number gives each run a folder of its own, so leftovers from another run cannot
  // change the count or the listing below.
  const fs::path folder = fs::temp_directory_path() / ("kwb-abandoned-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  // No system gives out this id: Linux's ceiling is 2^22, Windows ids are multiples of four.
  const std::string ended = "999999999";
  const std::string own = platform::hidden_temp_name("abcdef");
  // If the owner could not be read back from this name, the file would be kept for the wrong
  // reason and the test would prove nothing about running processes.
  ASSERT_EQ(platform::hidden_temp_owner(own), platform::current_process_id());
  const std::set<std::string> abandoned = {".vontaro-download-" + ended + "-abcdef.part",
                                           ".vontaro-download-" + ended + "-abcdef.part.wkdownload"};
  // Apart from the first, which belongs to this running process, each name misses the pattern in
  // one way: no number, id 0, three characters where the removed names have six, too many digits,
  // another ending, no prefix.
  const std::set<std::string> kept = {own,
                                      ".vontaro-download-notes.part",
                                      ".vontaro-download-0-abcdef.part",
                                      ".vontaro-download-" + ended + "-abc.part",
                                      ".vontaro-download-99999999999-abcdef.part",  // more digits than any id
                                      ".vontaro-download-" + ended + "-abcdef.txt",
                                      "mine.part"};
  for (const auto& name : abandoned) std::ofstream(folder / name) << "partial";
  for (const auto& name : kept) std::ofstream(folder / name) << "kept";
  // "folder" has six letters like "abcdef", so this name fits the pattern and only being a
  // directory saves it.
  fs::create_directory(folder / (".vontaro-download-" + ended + "-folder.part"));

  EXPECT_EQ(platform::remove_abandoned_temps(folder), abandoned.size());
  std::set<std::string> left = kept;
  left.insert(".vontaro-download-" + ended + "-folder.part");
  EXPECT_EQ(names_in(folder), left);
  // A folder that does not exist counts as nothing removed, not as an error.
  EXPECT_EQ(platform::remove_abandoned_temps(folder / "missing"), 0u);
  fs::remove_all(folder);
}

TEST(AbandonedTemps, ThisProcessRunsAndAnIdNoSystemGivesHasEnded) {
  EXPECT_FALSE(platform::process_has_ended(platform::current_process_id()));
  EXPECT_TRUE(platform::process_has_ended(999999999));
  // 2^40 needs more than 32 bits: cut down to 32 it would become 0, so the id has to be judged at
  // full width.
  EXPECT_TRUE(platform::process_has_ended(std::uint64_t{1} << 40));
}

}  // namespace
