/*
 * Checks how a user's answers to permission questions are kept, in two layers. The first turns a
 * set of answers into text and back, and has to sort good entries from bad in whatever text it is
 * given. The second keeps such a set in a file: it reads what is there, writes when an answer is
 * remembered, and starts with no answers when the file cannot be used. Throughout, an answer of
 * "no" is distinct from no answer.
 */
#include "app/permission_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

const char* const app_origin = "http://127.0.0.1:8000";

// The origins go in as raw text, unchecked, so a case can also build a document that is cut short
// or holds invalid bytes.
std::string answers_text(std::string_view origins) {
  return std::string(R"({"version": 1, "origins": )") + std::string(origins) + "}";
}

struct TempDir {
  fs::path path;
  TempDir() {
    // The clock's count makes the name differ between tests, so one does not find files left by
    // another.
    path = fs::temp_directory_path() /
           ("kwb-permissions-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not let out.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty text, which
// the parser refuses, so the caller's assertion catches it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(PermissionAnswers, WhatIsWrittenReadsBackTheSame) {
  app::PermissionAnswers answers;
  answers.remember(app_origin, "notifications", true);
  answers.remember(app_origin, "camera", false);
  answers.remember("https://www.vontaro.example", "notifications", false);
  answers.remember(app_origin, "camera", true);  // a later answer replaces the first

  auto read = app::parse_permission_answers(app::serialise_permission_answers(answers));
  ASSERT_TRUE(read) << read.error();
  // Recall has three results: true for granted, false for denied and nullopt for never answered.
  // Comparing with false therefore also proves that an answer was stored.
  EXPECT_EQ(read->recall(app_origin, "notifications"), true);
  EXPECT_EQ(read->recall(app_origin, "camera"), true);
  EXPECT_EQ(read->recall(app_origin, "microphone"), std::nullopt);
  EXPECT_EQ(read->recall("https://www.vontaro.example", "notifications"), false);
  EXPECT_EQ(read->recall("https://vontaro.example", "notifications"), std::nullopt);
  EXPECT_EQ(read->origins("notifications", true), std::vector<std::string>{app_origin});
  EXPECT_EQ(read->origins("notifications", false), std::vector<std::string>{"https://www.vontaro.example"});
}

// The file is outside input: what is not an answer is left out, a text that is no
// document of answers at all is refused, and nothing in it costs more than its size.
TEST(PermissionAnswers, ReadsOnlyAnswersFromTheFile) {
  // A text can be readable and still grant nothing: readable concerns the document as a whole,
  // granted the entries that survive. Most of the damaged entries therefore expect true with an
  // empty list.
  struct Case {
    const char* what;
    std::string text;
    bool readable;
    std::vector<std::string> granted;  // origins granted notifications
  };
  // Entries are dropped one by one: in "the good beside the bad" the origin "x" and the camera
  // value go, while the notifications answer next to them stays. The last row nests 60,000 arrays
  // where an object belongs; the reader must get through that depth and return no answers.
  const Case cases[] = {
      {"answers", answers_text(R"({"http://127.0.0.1:8000": {"notifications": "granted"}})"), true, {app_origin}},
      {"no origins", R"({"version": 1})", true, {}},
      {"origins not an object", R"({"version": 1, "origins": [1]})", true, {}},
      {"an address, not an origin", answers_text(R"({"http://127.0.0.1:8000/app": {"notifications": "granted"}})"),
       true, {}},
      {"an origin not in its serialised form",
       answers_text(R"({"HTTP://127.0.0.1:8000": {"notifications": "granted"}})"), true, {}},
      {"an opaque origin", answers_text(R"({"null": {"notifications": "granted"}})"), true, {}},
      {"a script address", answers_text(R"x({"javascript:alert(1)": {"notifications": "granted"}})x"), true, {}},
      {"an unknown permission", answers_text(R"({"http://127.0.0.1:8000": {"midi": "granted"}})"), true, {}},
      {"an unknown answer", answers_text(R"({"http://127.0.0.1:8000": {"notifications": "yes"}})"), true, {}},
      {"an answer of another type", answers_text(R"({"http://127.0.0.1:8000": {"notifications": true}})"), true, {}},
      {"the good beside the bad",
       answers_text(R"({"x": 1, "http://127.0.0.1:8000": {"notifications": "granted", "camera": [[[]]]}})"), true,
       {app_origin}},
      {"empty", "", false, {}},
      {"not JSON", "granted", false, {}},
      {"an array", "[]", false, {}},
      {"another version", R"({"version": 2, "origins": {}})", false, {}},
      {"a version as text", R"({"version": "1", "origins": {}})", false, {}},
      {"bytes that are no UTF-8", answers_text("{\"http://127.0.0.1:8000\": {\"notifications\": \"\xff\"}}"), false,
       {}},
      {"cut short", answers_text(R"x({"http://127.0.0.1:8000": {"notifications": "gra)x"), false, {}},
      {"nested deep", answers_text(std::string(60000, '[') + std::string(60000, ']')), true, {}},
  };
  for (const Case& c : cases) {
    auto read = app::parse_permission_answers(c.text);
    EXPECT_EQ(read.has_value(), c.readable) << c.what;
    // An unreadable text has no answers to compare, only an error.
    if (read) {
      EXPECT_EQ(read->origins("notifications", true), c.granted) << c.what;
    }
  }
}

TEST(PermissionFile, KeepsAnswersAcrossStartsAndForgetsThemOnRequest) {
  TempDir temp;
  // The inner folder does not exist yet, since TempDir makes only the outer one, so remembering an
  // answer has to create it.
  const fs::path file = temp.path / "com.vontaro.kestrin.desktop" / "permissions.json";
  {
    // The block ends this object before the second one opens the file, so what the second recalls
    // can only come from disk.
    app::PermissionFile first(file);
    EXPECT_EQ(first.recall(app_origin, "notifications"), std::nullopt);
    EXPECT_FALSE(fs::exists(file)) << "a question alone writes nothing";
    first.remember(app_origin, "notifications", true);
    first.remember(app_origin, "geolocation", false);
  }
  app::PermissionFile second(file);
  EXPECT_EQ(second.recall(app_origin, "notifications"), true);
  EXPECT_EQ(second.recall(app_origin, "geolocation"), false);
  second.forget_all();
  // Checked twice: here on the object that forgot, and below on a new one that reads the file
  // again.
  EXPECT_EQ(second.recall(app_origin, "notifications"), std::nullopt);
  EXPECT_EQ(app::PermissionFile(file).recall(app_origin, "notifications"), std::nullopt);
}

TEST(PermissionFile, ABrokenFileCountsAsNoAnswersAndIsReplaced) {
  TempDir temp;
  // Two ways to be unusable: JSON cut off in the middle, and a file one byte over the size limit.
  for (const std::string& broken : {std::string("{\"version\": 1, \"origins\": {\"http://127.0.0.1:8000\": {"),
                                    std::string(app::permission_file_limit + 1, ' ')}) {
    const fs::path file = temp.path / "permissions.json";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the next line opens the file. Truncating removes the good file that the first round
    // left at the same path.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << broken;
    app::PermissionFile answers(file);
    EXPECT_EQ(answers.recall(app_origin, "notifications"), std::nullopt);
    answers.remember(app_origin, "camera", true);
    // Read while the object is still alive, so remember itself must have written the file, not the
    // destructor.
    auto read = app::parse_permission_answers(read_file(file));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->recall(app_origin, "camera"), true);
  }
}
