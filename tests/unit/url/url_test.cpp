// The URL library's behaviour that the shell relies on, beyond the conformance data.

#include "url/url.h"

#include <gtest/gtest.h>

#include <string>

#include "url/form_urlencoded.h"

namespace {

url::Url must_parse(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text << ": " << (u ? "" : u.error());
  return u ? *u : *url::parse("about:invalid");
}

TEST(AppendQueryPair, KeepsTheExistingQueryAndTheFragment) {
  struct Case {
    const char* start;
    const char* expected;
  } cases[] = {
      {"https://www.vontaro.example/app", "https://www.vontaro.example/app?desktop_boot=1734300000000"},
      {"https://www.vontaro.example/app?", "https://www.vontaro.example/app?desktop_boot=1734300000000"},
      {"http://127.0.0.1:8000/app?x=1#top",
       "http://127.0.0.1:8000/app?x=1&desktop_boot=1734300000000#top"},
      {"https://h.example/app#top", "https://h.example/app?desktop_boot=1734300000000#top"},
      {"https://h.example/app?#top", "https://h.example/app?desktop_boot=1734300000000#top"},
      // An existing pair of the same name stays, and the new one follows it.
      {"https://h.example/app?desktop_boot=1&b=%zz",
       "https://h.example/app?desktop_boot=1&b=%zz&desktop_boot=1734300000000"},
      // Scheme and host only: the serialisation has the path "/" before the query.
      {"https://h.example", "https://h.example/?desktop_boot=1734300000000"},
      {"sc:opaque", "sc:opaque?desktop_boot=1734300000000"},
  };
  for (const Case& c : cases) {
    url::Url u = must_parse(c.start);
    u.append_query_pair("desktop_boot", "1734300000000");
    EXPECT_EQ(u.href(), c.expected) << c.start;
    // Components still line up with the text: a reparse gives the same URL.
    auto again = url::parse(u.href());
    ASSERT_TRUE(again.has_value()) << c.start;
    EXPECT_EQ(*again, u);
    EXPECT_EQ(again->search(), u.search());
    EXPECT_EQ(again->hash(), u.hash());
    EXPECT_EQ(again->pathname(), u.pathname());
  }
}

TEST(AppendQueryPair, FormEncodesNameAndValue) {
  url::Url u = must_parse("https://h.example/app/cache-reset");
  u.append_query_pair("redirect", "/app/course/12?tab=2");
  u.append_query_pair("desktop_reset", "1734300000000");
  EXPECT_EQ(u.search(), "?redirect=%2Fapp%2Fcourse%2F12%3Ftab%3D2&desktop_reset=1734300000000");
  u.append_query_pair("a b&c=d", "é ~*");
  EXPECT_EQ(u.query_pairs().back(), (std::pair<std::string, std::string>{"a b&c=d", "é ~*"}));
  EXPECT_TRUE(u.href().ends_with("&a+b%26c%3Dd=%C3%A9+%7E*"));
}

TEST(Parse, ErrorTexts) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"", "relative URL without a base"},
      {"www.vontaro.example", "relative URL without a base"},
      {"/app", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://h.example:65536/", "invalid port number"},
      {"https://h.example:8o/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"sc://a<b/", "invalid domain character"},
      {"http://\xE2\x80\x8D.example/", "invalid international domain name"},  // lone ZWJ
      {"http://\xFF.example/", "invalid international domain name"},
  };
  for (const Case& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_FALSE(u.has_value()) << c.input << " gave " << u->href();
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
  auto opaque_base = must_parse("mailto:someone@example.net");
  auto relative = url::parse("x", opaque_base);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "relative URL with a cannot-be-a-base base");
}

TEST(Parse, ComponentsAndNullness) {
  url::Url u = must_parse("  HTTPS://User:Pw@WWW.Vontaro.Example:443/a/./b/../c?\t#  ");
  EXPECT_EQ(u.href(), "https://User:Pw@www.vontaro.example/a/c?#");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.protocol(), "https:");
  EXPECT_EQ(u.username(), "User");
  EXPECT_EQ(u.password(), "Pw");
  EXPECT_EQ(u.host(), "www.vontaro.example");
  EXPECT_EQ(u.port(), "");
  EXPECT_EQ(u.port_number(), std::nullopt);
  EXPECT_EQ(u.effective_port(), 443);
  EXPECT_EQ(u.query(), std::string_view());  // empty, not null
  EXPECT_EQ(u.search(), "");
  EXPECT_EQ(u.fragment(), std::string_view());
  EXPECT_EQ(u.origin(), "https://www.vontaro.example");

  url::Url local = must_parse("http://127.0.0.1:8000/app?x=1&desktop_boot=1734300000000");
  EXPECT_EQ(local.port_number(), 8000);
  EXPECT_EQ(local.effective_port(), 8000);
  EXPECT_EQ(local.host(), "127.0.0.1:8000");
  EXPECT_EQ(local.fragment(), std::nullopt);
  EXPECT_EQ(local.query_pairs().size(), 2u);

  url::Url mail = must_parse("MAILTO:someone@example.net?subject=hi");
  EXPECT_EQ(mail.scheme(), "mailto");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_FALSE(mail.has_host());
  EXPECT_EQ(mail.hostname(), "");
  EXPECT_EQ(mail.effective_port(), std::nullopt);
  EXPECT_EQ(mail.origin(), "null");
  EXPECT_EQ(must_parse("tel:+49 30 1234").pathname(), "+49 30 1234");
  EXPECT_EQ(must_parse("file:///C|/x").href(), "file:///C:/x");
  EXPECT_EQ(must_parse("blob:https://h.example:8443/id").origin(), "https://h.example:8443");
}

TEST(Parse, RelativeToABase) {
  const url::Url base = must_parse("https://h.example/app/course/12?tab=2#top");
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"13", "https://h.example/app/course/13"},
      {"../x?y", "https://h.example/app/x?y"},
      {"?q", "https://h.example/app/course/12?q"},
      {"#f", "https://h.example/app/course/12?tab=2#f"},
      {"", "https://h.example/app/course/12?tab=2"},
      {"//other.example", "https://other.example/"},
      {"\\\\other.example\\p", "https://other.example/p"},
      {"http:x", "http://x/"},
  };
  for (const Case& c : cases) {
    auto u = url::parse(c.input, base);
    ASSERT_TRUE(u.has_value()) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.expected) << c.input;
  }
}

// Inputs on which the differential fuzz target (tests/fuzz/) saw other answers from
// a version of the reference implementation; the Standard gives these.
TEST(Parse, CasesFromDifferentialFuzzing) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      // Every code point of the user info is encoded, the one after an astral one too.
      {"http://a:\xF0\x9F\x98\x80x@host/", "http://a:%F0%9F%98%80x@host/"},
      {"http://\xF0\x9F\x98\x80u:p\xF0\x9F\x98\x80@host/", "http://%F0%9F%98%80u:p%F0%9F%98%80@host/"},
      // An ASCII label that begins with "xn--" is only lower-cased, valid Punycode or not.
      {"http://a.b.c.Xn--pokXncvks/", "http://a.b.c.xn--pokxncvks/"},
      {"http://xn--/", "http://xn--/"},
  };
  for (const Case& c : cases) EXPECT_EQ(must_parse(c.input).href(), c.href) << c.input;
}

TEST(Setters, KeepTheOtherComponents) {
  url::Url u = must_parse("https://h.example/app?x=1#top");
  u.set_pathname("/app/cache-reset");
  EXPECT_EQ(u.href(), "https://h.example/app/cache-reset?x=1#top");
  u.set_search("");
  EXPECT_EQ(u.href(), "https://h.example/app/cache-reset#top");
  EXPECT_EQ(u.query(), std::nullopt);
  u.set_hash("");
  EXPECT_EQ(u.href(), "https://h.example/app/cache-reset");
  EXPECT_EQ(u.fragment(), std::nullopt);
  u.set_search("?a b#c");
  u.set_hash("#d e");
  EXPECT_EQ(u.href(), "https://h.example/app/cache-reset?a%20b%23c#d%20e");
  u.set_pathname("x/../y z");
  EXPECT_EQ(u.pathname(), "/y%20z");
  EXPECT_EQ(u.search(), "?a%20b%23c");

  url::Url hostless = must_parse("sc:/a/b");
  hostless.set_pathname("//p");  // would read as a host without the "/." guard
  EXPECT_EQ(hostless.href(), "sc:/.//p");
  EXPECT_EQ(hostless.pathname(), "//p");
  EXPECT_EQ(url::parse(hostless.href())->pathname(), "//p");
}

// Inputs of any size parse or fail in one pass. Without a linear parser these take
// minutes; the suite's own time-out catches that.
TEST(Parse, TenMegabyteInputs) {
  const std::size_t n = 10 * 1024 * 1024;
  const std::string many_a(n, 'a');

  auto long_path = url::parse("https://h.example/" + many_a + "?q#f");
  ASSERT_TRUE(long_path.has_value());
  EXPECT_EQ(long_path->pathname().size(), n + 1);

  auto long_host = url::parse("https://" + many_a + "/");
  ASSERT_TRUE(long_host.has_value());
  EXPECT_EQ(long_host->hostname().size(), n);

  std::string dots = "https://h.example/";
  for (std::size_t i = 0; i < n / 5; ++i) dots += "a/../";
  auto dotted = url::parse(dots);
  ASSERT_TRUE(dotted.has_value());
  EXPECT_TRUE(dotted->pathname() == "/");  // no EXPECT_EQ: its message would be 10 MB

  std::string wide = "https://";  // non-ASCII host: goes through UTS #46
  for (std::size_t i = 0; i < n / 2; ++i) wide += "\xC3\xA9";
  (void)url::parse(wide + "/");

  for (const std::string& input :
       {std::string("https://") + std::string(n, '@') + "h/", std::string(n, '/'),
        "http:" + std::string(n, '/'), "https://[" + std::string(n, ':') + "]/",
        "https://" + std::string(n, '9') + "/", "https://h:" + std::string(n, '1') + "/",
        "sc:" + std::string(n, ' ') + "#", std::string(n, '\t'), many_a,
        "https://h/?" + std::string(n, '\xFF'), "https://" + std::string(n, '%') + "/",
        "file:" + std::string(n, '\\')}) {
    auto u = url::parse(input);
    if (u) {
      auto again = url::parse(u->href());
      EXPECT_TRUE(again && again->href() == u->href());
    }
  }
  EXPECT_EQ(url::form_parse(std::string(n, '&')).size(), 0u);
}

}  // namespace
