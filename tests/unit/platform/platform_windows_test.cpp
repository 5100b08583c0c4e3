// The Downloads folder, the default handler and error descriptions, through the
// real Windows calls.
#include <shlobj.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "windows_test_support.h"

namespace {

// The user's choice of folder, where the known-folder function reads it from.
class MovedDownloads {
 public:
  // Reads the present value before overwriting it. RRF_NOEXPAND keeps variables such as
  // %USERPROFILE% as written, so that the destructor puts back the text and not its expansion.
  explicit MovedDownloads(const std::filesystem::path& folder) {
    DWORD size = sizeof saved_;
    had_value_ = RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                              nullptr, saved_, &size) == ERROR_SUCCESS;
    set(folder.c_str());
  }
  // Without an earlier value the entry is deleted, because writing back the empty buffer would
  // leave a setting that was not there before.
  ~MovedDownloads() {
    if (had_value_) {
      set(saved_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value);
    }
  }

 private:
  // The registry takes the size in bytes, including the terminating null: a text of 4 characters
  // gives (4 + 1) * 2 = 10 bytes.
  void set(const wchar_t* text) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_EXPAND_SZ, text,
                    static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  }
  static constexpr const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* value = L"{374DE290-123F-4565-9164-39C4925E467B}";  // FOLDERID_Downloads
  wchar_t saved_[MAX_PATH] = {};
  bool had_value_ = false;
};

TEST(DownloadsFolder, IsTheKnownFolderTheUserHasSet) {
  // Moved somewhere no rule of thumb (the profile folder + "Downloads") would find.
  const auto moved = test_support::fresh_folder() / L"下载 moved";
  std::filesystem::create_directories(moved);
  // Declared outside the block so that the result outlives the changed setting, which is undone
  // before the assertions run.
  std::optional<std::filesystem::path> found;
  {
    const MovedDownloads user_choice(moved);
    found = platform::downloads_folder();
  }
  ASSERT_TRUE(found.has_value());
  // Both sides are brought to canonical form, so a different spelling of the same folder does not
  // count as a difference.
  EXPECT_EQ(std::filesystem::weakly_canonical(*found), std::filesystem::weakly_canonical(moved));
}

// A URL scheme of the test's own whose handler is the stand-in program.
class TestScheme {
 public:
  // The quotes around %1 keep a URL with spaces together as one argument, and those around the
  // handler do the same for its path.
  explicit TestScheme(const std::filesystem::path& handler) {
    const std::wstring command = L"\"" + handler.wstring() + L"\" \"%1\"";
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, L"URL:kwb test", sizeof L"URL:kwb test");
    // Windows treats a class key as a URL scheme when this value exists; its data may be empty.
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key, L"URL Protocol", REG_SZ, L"", sizeof L"");
    RegSetKeyValueW(HKEY_CLASSES_ROOT, (std::wstring(key) + L"\\shell\\open\\command").c_str(), nullptr, REG_SZ,
                    command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
  // The key has subkeys for the open command, so the whole tree is deleted.
  ~TestScheme() { RegDeleteTreeW(HKEY_CLASSES_ROOT, key); }

 private:
  static constexpr const wchar_t* key = L"kwb-test";
};

TEST(OpenWithDefaultHandler, HandsTheUrlToTheSchemesHandlerAsOneArgument) {
  const TestScheme scheme(test_support::beside_this_program(L"record_start.exe"));
  const auto record_file = test_support::fresh_folder() / "record.txt";
  // Set in this process before the URL is opened, so that the handler inherits it and knows where
  // to write.
  SetEnvironmentVariableW(L"KWB_RECORD_FILE", record_file.c_str());

  // The percent escapes, the ampersand and the fragment must reach the handler exactly as they
  // stand, neither decoded nor cut.
  const std::string url = "kwb-test://host/%E4%BD%A0%20x?a=1&b=%22two%22#frag";
  ASSERT_TRUE(platform::open_with_default_handler(url).has_value());
  const auto record = test_support::wait_for_record(record_file);
  ASSERT_TRUE(record.has_value()) << "the handler was not started";
  EXPECT_EQ(record->arguments, std::vector<std::string>{url});
}

TEST(OpenWithDefaultHandler, ReportsASchemeWithoutHandler) {
  const auto opened = platform::open_with_default_handler("kwb-nothing-handles-this://x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("(os error "), std::string::npos) << opened.error();
}

TEST(DescribeOsError, GivesTheSystemMessageAndTheNumber) {
  const std::string text = platform::describe_os_error(ERROR_FILE_NOT_FOUND);
  // The message text depends on the system's language, so the test checks the fixed ending, that
  // some text comes before it, and that there is no line break.
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

}  // namespace
