/*
 * Checks the pages built into the program, from the request path to the text that is served. A
 * path becomes a page name, the name selects one of three table entries, and decompress turns that
 * entry into text or an error. The content tests fetch their text through page_text, which reports
 * a missing or damaged page as a test failure. The last test reads the raw pixels of the default
 * window icon and is independent of the pages.
 */
#include "app/embedded_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/default_icon.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// U+FFFD in UTF-8, the replacement character expected where decoded bytes are not valid UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

// Both failures are recorded without ending the test and give an empty string, so the caller's own
// content checks run on and fail as well.
std::string page_text(std::string_view key) {
  for (const app::EmbeddedPage& page : app::embedded_pages()) {
    if (page.key == key) {
      auto text = app::decompress(page);
      EXPECT_TRUE(text.has_value()) << key << ": " << text.error();
      return text.value_or("");
    }
  }
  ADD_FAILURE() << "no page " << key;
  return "";
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes that the lead byte announces, with 4 marking a byte that
    // cannot lead. C0 and C1 could only start overlong forms, and F5 and above would pass
    // U+10FFFF.
    std::size_t n = b < 0x80 ? 0 : (b >= 0xC2 && b <= 0xDF) ? 1 : (b >= 0xE0 && b <= 0xEF) ? 2 : (b >= 0xF0 && b <= 0xF4) ? 3 : 4;
    // A sequence needs n + 1 bytes. With E4 B8 at the end of the text, n is 2 and 2 bytes are
    // left, so it is cut short.
    if (n == 4 || s.size() - i <= n) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. E4
    // B8 AD gives 4, then 0x138, then 0x4E2D.
    unsigned cp = n == 0 ? b : b & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // These pass the lead byte test and show only in the finished code point: E0 80 80 is
    // overlong, ED A0 80 is the surrogate D800, and F4 90 80 80 is 0x110000.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

TEST(EmbeddedPages, TableHoldsTheThreePages) {
  std::vector<std::string_view> keys;
  for (const app::EmbeddedPage& page : app::embedded_pages()) keys.push_back(page.key);
  EXPECT_THAT(keys, ::testing::ElementsAre("/index.html", "/splash.html", "/offline.html"));
}

struct NameCase {
  std::string path;
  std::string name;
};

TEST(EmbeddedPages, PageNameFromRequestPath) {
  // One trailing slash goes first, then percent escapes are decoded, then invalid UTF-8 is
  // replaced. Malformed escapes such as "%zz" stay as written. A sequence that is merely cut
  // short, such as E4 B8, gives one replacement character, while bytes that can form no sequence,
  // such as C0 AF, give one each.
  const NameCase cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index", "index"},
      {"/offline.html/", "offline.html"},
      {"/a//", "a/"},  // only one trailing slash goes
      {"/%73plash", "splash"},
      {"/a%2Fb", "a/b"},
      {"/%2f", "/"},  // the slash is decoded after the trailing one was removed
      {"/%zz%4", "%zz%4"},
      {"/100%", "100%"},
      {"/%E4%B8%AD", "\xE4\xB8\xAD"},
      {"/%FF", fffd},
      {"/%E4%B8", fffd},
      {"/%E4%B8a", fffd + "a"},
      {"/%C0%AF", fffd + fffd},
      {"/%ED%A0%80", fffd + fffd + fffd},
      {"/%F4%90%80%80", fffd + fffd + fffd + fffd},
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(app::local_page_name(c.path), c.name) << "path " << c.path;
  }
}

TEST(EmbeddedPages, EveryPathResolvesToAPage) {
  // The name is matched with its case and with or without ".html"; whatever matches nothing gets
  // the index page instead of an error. "/offline.html//" keeps one slash after trimming and
  // therefore misses, and ".." is not resolved.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html", "/index.html"},
      {"/no-such-page", "/index.html"},
      {"/splash", "/splash.html"},
      {"/splash.html", "/splash.html"},
      {"/splash/", "/splash.html"},
      {"/offline", "/offline.html"},
      {"/offline.html/", "/offline.html"},
      {"/%6Ffflin%65.html", "/offline.html"},
      {"/OFFLINE.html", "/index.html"},
      {"/splash.html.html", "/index.html"},
      {"/../offline.html", "/index.html"},
      {"/offline.html//", "/index.html"},
      {"/%FF", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    EXPECT_EQ(app::resolve_local_page(path).key, key) << "path " << path;
  }
}

TEST(EmbeddedPages, PagesAreSelfContainedChineseDocuments) {
  // Finds attributes that point to another host, including the "//host" form without a scheme, and
  // the two other ways to pull in a style sheet.
  const std::regex network(R"((src|href|action)\s*=\s*["']?\s*(https?:)?//|@import|<link)", std::regex::icase);
  // A dot does not match line breaks in this regex grammar, hence [\s\S]; the lazy repeat stops at
  // the first closing tag.
  const std::regex style_block(R"(<style>([\s\S]*?)</style>)");
  for (const app::EmbeddedPage& page : app::embedded_pages()) {
    SCOPED_TRACE(std::string(page.key));
    std::string text = page_text(page.key);
    EXPECT_EQ(text.size(), page.size);
    EXPECT_LT(text.size(), 2500u);
    EXPECT_TRUE(valid_utf8(text));
    EXPECT_THAT(text, StartsWith("<!doctype html>"));
    for (const char* part : {"<html lang=\"zh-CN\">", "<meta charset=\"utf-8\">", "<title>Vontaro</title>",
                             "content=\"width=device-width,initial-scale=1\"", "color-scheme: light", "#36b82a",
                             R"(14px/1.6 -apple-system, BlinkMacSystemFont, "PingFang SC", "Microsoft YaHei", sans-serif)"}) {
      EXPECT_THAT(text, HasSubstr(part));
    }
    EXPECT_THAT(text, Not(HasSubstr("@KWB_")));
    EXPECT_FALSE(std::regex_search(text, network));
    std::smatch style;
    // Must end the test on failure, since the next line reads the captured group.
    ASSERT_TRUE(std::regex_search(text, style, style_block));
    EXPECT_THAT(style[1].str(), Not(HasSubstr("url(")));
  }
}

TEST(EmbeddedPages, PagesCarryTheirTextsAndScripts) {
  const std::string boot = page_text("/index.html");
  const std::string splash = page_text("/splash.html");
  const std::string offline = page_text("/offline.html");

  EXPECT_THAT(boot, HasSubstr(">正在加载...<"));
  EXPECT_THAT(boot, HasSubstr("prefers-reduced-motion"));
  EXPECT_THAT(boot, HasSubstr("window.KWB_APP_SHELL_START_URL"));
  // The start address must follow the configured product host, so changing that setting has to
  // reach the page text too.
  EXPECT_THAT(boot, HasSubstr("\"https://" + std::string(app::build::product_host) + "/app\""));
  EXPECT_THAT(boot, HasSubstr("searchParams.set(\"desktop_boot\""));
  EXPECT_THAT(boot, HasSubstr("location.replace("));

  EXPECT_THAT(splash, HasSubstr(">正在加载...<"));
  EXPECT_THAT(splash, HasSubstr("prefers-reduced-motion"));
  EXPECT_THAT(splash, HasSubstr(R"(width="48" height="48" viewBox="0 0 128 128" aria-hidden="true" focusable="false")"));
  EXPECT_THAT(splash, HasSubstr(R"(fill="#ffffff")"));
  EXPECT_THAT(splash, Not(HasSubstr("<script")));

  // The button calls its command by a name written in the page, so renaming "retry_start_url"
  // means changing the page along with the access policy.
  for (const char* part : {"<h1>网络连接不可用</h1>", "<p>请检查网络后重试</p>",
                           R"(<button id="retry-button" type="button">重试</button>)", "\"重试中\"",
                           "core.invoke(\"retry_start_url\")", "location.reload()"}) {
    EXPECT_THAT(offline, HasSubstr(part));
  }
}

TEST(EmbeddedPages, DamagedStreamsAreErrorsNotPages) {
  const app::EmbeddedPage& real = app::resolve_local_page("/offline.html");
  std::vector<unsigned char> bytes(real.compressed.begin(), real.compressed.end());
  std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
  std::vector<unsigned char> trailing = bytes;
  trailing.push_back(0);
  std::vector<unsigned char> garbage(64, 0xff);

  // Besides broken streams, an intact stream with a recorded size one byte off in either direction
  // is an error. So is an empty stream whose recorded size of 0 would seem to fit. The vectors
  // above stay alive and unchanged while the entries are in use.
  const app::EmbeddedPage damaged[] = {
      {"short", truncated, real.size},
      {"trailing", trailing, real.size},
      {"garbage", garbage, real.size},
      {"size too big", bytes, real.size + 1},
      {"size too small", bytes, real.size - 1},
      {"empty", {}, 0},
  };
  for (const app::EmbeddedPage& page : damaged) {
    auto text = app::decompress(page);
    ASSERT_FALSE(text.has_value()) << page.key;
    EXPECT_THAT(text.error(), StartsWith("解压内置页面失败：")) << page.key;
  }
}

TEST(DefaultWindowIcon, IsTheBrandMarkAt16Pixels) {
  auto icon = app::default_window_icon();
  ASSERT_EQ(icon.size(), 1024u);
  // Rows run one after another with 4 bytes for each pixel, which makes 16 * 16 * 4 = 1024. Pixel
  // (1, 2) starts at (2 * 16 + 1) * 4 = 132.
  auto pixel = [&](int x, int y) { return icon.subspan(static_cast<std::size_t>((y * 16 + x) * 4), 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "the corner outside the mark is transparent";
  int accent = 0, white = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      auto p = pixel(x, y);
      // Allows a difference below 12 in each colour channel but requires full opacity, so
      // half-transparent edge pixels are not counted.
      auto near = [&](int r, int g, int b) { return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12 && p[3] == 255; };
      accent += near(0x36, 0xb8, 0x2a);
      // White gets a wider range, every channel above 0xd0, so pixels slightly tinted by the green
      // around them still count.
      white += near(0xff, 0xff, 0xff) || (p[3] == 255 && p[0] > 0xd0 && p[1] > 0xd0 && p[2] > 0xd0);
    }
  }
  EXPECT_GT(accent, 60) << "most of the mark is accent green";
  EXPECT_GT(white, 0) << "the white circle shows";
}

}  // namespace
