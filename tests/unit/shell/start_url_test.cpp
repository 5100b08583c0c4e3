/*
 * Checks how the start URL is taken from an environment variable, how the boot URL gets its
 * timestamp, and how reachability is judged. The helpers at the top hide how each system stores
 * the variable, so the fixture's tests are written once for both. The fixture removes the variable
 * after each of its tests, since the environment belongs to the whole process.
 */
#include "shell/start_url.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#if defined(_WIN32)
#include "platform/win32.h"
#include "platform/wide_text.h"
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

// The variable as the system holds it: bytes on Linux, UTF-16 on Windows.
#if defined(_WIN32)
using SystemText = std::u16string;
SystemText system_text(const char* utf8) { return platform::utf8_to_utf16(utf8); }
void set_variable(const SystemText& value) {
  // On Windows wchar_t is a 16-bit unit like char16_t, which is what lets the text pass through
  // these casts.
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(system_text(shell::start_url_variable).c_str()),
                          reinterpret_cast<const wchar_t*>(value.c_str()));
}
void unset_variable() {
  // A null value deletes the variable, whereas an empty string would be a value to set.
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(system_text(shell::start_url_variable).c_str()),
                          nullptr);
}
// Braces build the string from single units, because a literal cannot hold a lone surrogate.
const SystemText ill_formed{char16_t(0xD800), u'x'};  // a lone surrogate
#else
using SystemText = std::string;
SystemText system_text(const char* utf8) { return utf8; }
// The final 1 lets setenv replace an existing value; with 0 the loop over several values would
// keep testing the first one.
void set_variable(const SystemText& value) { setenv(shell::start_url_variable, value.c_str(), 1); }
void unset_variable() { unsetenv(shell::start_url_variable); }
const SystemText ill_formed = "\xff\xfe";
#endif

class StartUrl : public testing::Test {
 protected:
  void TearDown() override { unset_variable(); }
  void set(const char* value) { set_variable(system_text(value)); }
};

TEST_F(StartUrl, UnsetEmptyBlankOrIllFormedUseTheDefault) {
  unset_variable();
  EXPECT_EQ(shell::resolve_start_url(), "https://www.vontaro.example/app");
  // The bytes E3 80 80 are U+3000, the ideographic space, so blank covers more than ASCII white
  // space.
  for (const SystemText& value : {system_text(""), system_text("   "), system_text("\t\n"),
                                  system_text("\xe3\x80\x80"), ill_formed}) {
    set_variable(value);
    EXPECT_EQ(shell::resolve_start_url(), "https://www.vontaro.example/app");
  }
}

TEST_F(StartUrl, TextBeyondAsciiIsKept) {
  // On Windows the value passes no code page on its way in.
  set("http://127.0.0.1:8000/\xE5\xAD\xA6\xE7\x94\x9F");
  EXPECT_EQ(shell::resolve_start_url(), "http://127.0.0.1:8000/\xE5\xAD\xA6\xE7\x94\x9F");
}

// The spaces stay at this stage; they go only when build_boot_url parses the text, as its row with
// blanks at both ends shows.
TEST_F(StartUrl, ValueIsTakenUntrimmed) {
  set(" http://127.0.0.1:8000/app ");
  EXPECT_EQ(shell::resolve_start_url(), " http://127.0.0.1:8000/app ");
}

// The parameter goes after an existing query and before the fragment: app?x=1#top becomes
// app?x=1&desktop_boot=N#top. An empty query gets no stray ampersand, and a desktop_boot already
// present is kept, with the new one added behind it.
TEST_F(StartUrl, BootUrlAppendsDesktopBoot) {
  struct Case {
    const char* start;
    const char* pattern;
  } cases[] = {
      {"", R"(https://www\.vontaro\.example/app\?desktop_boot=\d+)"},
      {"http://127.0.0.1:8000/app?x=1#top", R"(http://127\.0\.0\.1:8000/app\?x=1&desktop_boot=\d+#top)"},
      {"http://127.0.0.1:8000/app?", R"(http://127\.0\.0\.1:8000/app\?desktop_boot=\d+)"},
      {"http://h/app?desktop_boot=1", R"(http://h/app\?desktop_boot=1&desktop_boot=\d+)"},
      {"http://h", R"(http://h/\?desktop_boot=\d+)"},
      {" http://h/a b ", R"(http://h/a%20b\?desktop_boot=\d+)"},
  };
  for (const auto& c : cases) {
    set(c.start);
    auto boot = shell::build_boot_url();
    ASSERT_TRUE(boot) << c.start;
    // regex_match must cover the whole address, so extra text at either end fails the row.
    EXPECT_TRUE(std::regex_match(std::string(boot->href()), std::regex(c.pattern))) << boot->href();
  }
}

TEST_F(StartUrl, NotAUrlFailsWithTheParserReason) {
  set("not a url");
  auto boot = shell::build_boot_url();
  ASSERT_FALSE(boot);
  EXPECT_EQ(boot.error(), "invalid url: relative URL without a base");
}

TEST(BootTimestamp, IsMillisecondsWithoutLeadingZeros) {
  auto text = shell::boot_timestamp();
  // Thirteen digits is the length of a count in milliseconds since 1970 from the year 2001 until
  // 2286; seconds would give ten.
  EXPECT_TRUE(std::regex_match(text, std::regex("[1-9][0-9]{12}"))) << text;
}

TEST(Reachability, NonWebSchemesPassWithoutNetwork) {
  EXPECT_TRUE(shell::reachable(*url::parse("file:///tmp/x.html")));
  EXPECT_TRUE(shell::reachable(*url::parse("mailto:a@b.example")));
}

#if !defined(_WIN32)  // the Winsock form has its own test in the platform layer
TEST(Reachability, ListeningPortPassesClosedPortFails) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays zero, so the system picks a free one at bind, and getsockname then tells which
  // it was.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  EXPECT_TRUE(shell::reachable(*url::parse("http://127.0.0.1:" + std::to_string(port) + "/app")));
  close(listener);
  // With the listener closed the same port must fail, which shows that the earlier success came
  // from the listener. The name ending in .invalid is reserved never to resolve.
  EXPECT_FALSE(shell::reachable(*url::parse("http://127.0.0.1:" + std::to_string(port) + "/app")));
  EXPECT_FALSE(shell::reachable(*url::parse("https://no-such-host.invalid/")));
}
#endif

}  // namespace
