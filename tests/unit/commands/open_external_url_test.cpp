/*
 * Checks how the text of a link is parsed, tested for its scheme and handed to an opener, in that
 * order. A recording opener takes the system's place, so the tests see both the result and whether
 * anything would have been opened. Each stage has its own error text, which tells where a link was
 * stopped.
 */
#include "commands/open_external_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using commands::open_external_url;

namespace {

// Notes the URLs it is given; with failure set it still notes the URL and then returns that error.
struct RecordingOpener {
  std::vector<std::string> opened;
  std::optional<std::string> failure;

  commands::UrlOpener opener() {
    // The lambda holds this, so the recorder must outlive the opener and stay where it is.
    return [this](std::string_view url) -> std::expected<void, std::string> {
      opened.emplace_back(url);
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }
};

}  // namespace

TEST(OpenExternalUrl, OpensTheCheckedSerialisation) {
  struct Case {
    const char* text;
    const char* opened;
  };
  // The opener gets the parser's form, not the typed text: scheme and host become lower case while
  // the path keeps its case.
  const Case cases[] = {
      {"https://a.example/path?q=1&r=2#top", "https://a.example/path?q=1&r=2#top"},
      {"HTTP://A.EXAMPLE/PATH", "http://a.example/PATH"},
      {"mailto:someone@a.example?subject=hi", "mailto:someone@a.example?subject=hi"},
      {"tel:+49-30-1234", "tel:+49-30-1234"},
      {"  https://a.example/  ", "https://a.example/"},
      // the parser drops tabs and line breaks; the system gets the URL without them
      {"https://a.exa\nmple/\tx", "https://a.example/x"},
      {"https://a.example/a b\"<>", "https://a.example/a%20b%22%3C%3E"},
  };
  for (const Case& c : cases) {
    RecordingOpener recorder;
    const auto result = open_external_url(c.text, recorder.opener());
    // The message is evaluated only if the check fails, so error() is not called on a success.
    EXPECT_TRUE(result.has_value()) << c.text << ": " << result.error();
    // Comparing the whole list also shows that the opener ran exactly once.
    EXPECT_EQ(recorder.opened, std::vector<std::string>{c.opened}) << c.text;
  }
}

TEST(OpenExternalUrl, RefusesAndNeverOpens) {
  struct Case {
    const char* text;
    std::string error;
  };
  // The first four parse and are stopped by their scheme, named in lower case even for
  // "JavaScript". The other three have no scheme, so parsing already fails.
  const Case cases[] = {
      {"ftp://a.example/file", "当前不允许打开 ftp 协议链接"},
      {"file:///etc/passwd", "当前不允许打开 file 协议链接"},
      {"JavaScript:alert(1)", "当前不允许打开 javascript 协议链接"},
      {"data:text/html,hi", "当前不允许打开 data 协议链接"},
      {"a.example", "无效外链地址：relative URL without a base"},
      {"", "无效外链地址：relative URL without a base"},
      {"/path", "无效外链地址：relative URL without a base"},
  };
  for (const Case& c : cases) {
    RecordingOpener recorder;
    const auto result = open_external_url(c.text, recorder.opener());
    // ASSERT leaves the test here, because error() may not be read from a success.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
    EXPECT_TRUE(recorder.opened.empty()) << c.text;
  }
}

TEST(OpenExternalUrl, AParseFailureComesBeforeTheSchemeCheck) {
  RecordingOpener recorder;
  // This text is wrong twice, with a space in the host and a scheme that is refused, so the
  // message shows which check ran first.
  const auto result = open_external_url("ftp://exa mple/", recorder.opener());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("无效外链地址：")) << result.error();
  // Some reason must follow the prefix; its wording is left open.
  EXPECT_GT(result.error().size(), std::string("无效外链地址：").size());
  EXPECT_TRUE(recorder.opened.empty());
}

TEST(OpenExternalUrl, ReportsTheOpenersFailure) {
  RecordingOpener recorder;
  recorder.failure = "Failed to find default application for URI scheme “https”";
  EXPECT_EQ(open_external_url("https://a.example/", recorder.opener()).error(),
            "打开系统浏览器失败：Failed to find default application for URI scheme “https”");
}
