#include "app/access_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/build_settings.h"

namespace {

// Built on first use and only read afterwards, so the tests can share it in any order.
const app::AccessPolicy& policy() {
  static const app::AccessPolicy instance = *app::make_access_policy("www.vontaro.example");
  return instance;
}

// The flag, not the origin, makes a page local: remote("") has the same empty origin as the local
// page below and is still refused.
app::Page remote(std::string origin) { return {false, std::move(origin)}; }
const app::Page local{true, ""};

}  // namespace

TEST(AccessPolicy, DecidesEveryCall) {
  struct Case {
    const char* command;
    const char* window;
    app::Page page;
    bool allowed;
  };
  // Each refused row differs from an allowed one in as little as possible, so that a failure
  // points at one rule. Port 8001 against 8000 shows that the port counts, and https on port 8000
  // that the scheme does. An explicit :443 on https and capitals in the host still match, so page
  // origins are not compared as raw text.
  const Case cases[] = {
      // local pages in the main window, every granted command
      {"retry_start_url", "main", local, true},
      {"check_and_install_update", "main", local, true},
      {"save_download_bytes", "main", local, true},
      {"show_web_context_menu", "main", local, true},
      {"open_external_url", "main", local, true},
      // the four remote origins; the origin carries no path, query or fragment
      {"open_external_url", "main", remote("https://www.vontaro.example"), true},
      {"open_external_url", "main", remote("https://vontaro.example"), true},
      {"open_external_url", "main", remote("https://www.vontaro.example:443"), true},
      {"open_external_url", "main", remote("https://WWW.Vontaro.Example"), true},
      {"open_external_url", "main", remote("http://127.0.0.1:8000"), true},
      {"open_external_url", "main", remote("http://localhost:8000"), true},
      // anything else remote
      {"open_external_url", "main", remote("http://localhost:8001"), false},
      {"open_external_url", "main", remote("https://localhost:8000"), false},
      {"open_external_url", "main", remote("http://127.0.0.1"), false},
      {"open_external_url", "main", remote("http://www.vontaro.example"), false},
      {"open_external_url", "main", remote("https://www.vontaro.example:8443"), false},
      {"open_external_url", "main", remote("https://app.vontaro.example"), false},
      {"open_external_url", "main", remote("https://www.www.vontaro.example"), false},
      {"open_external_url", "main", remote("https://vontaro.example.evil.example"), false},
      {"open_external_url", "main", remote("null"), false},
      {"open_external_url", "main", remote(""), false},
      // only the window named exactly "main"
      {"retry_start_url", "splash", local, false},
      {"open_external_url", "splash", remote("https://www.vontaro.example"), false},
      {"retry_start_url", "Main", local, false},
      {"retry_start_url", "main2", local, false},
      {"retry_start_url", "", local, false},
      // the command comes first: unknown names, case variants and the namespace's other members
      {"Open_External_Url", "main", local, false},
      {"open_external_url ", "main", local, false},
      {"no_such_command", "main", local, false},
      {"plugin:event|listen", "main", local, false},
      {"plugin:opener|open_url", "main", local, false},
      {"plugin:updater|check", "main", local, false},
      {"", "main", local, false},
  };
  for (const Case& c : cases) {
    // The same page is passed as caller and as top-level document, so a row tests one page alone;
    // mixed pairs have their own test below.
    EXPECT_EQ(app::allows(policy(), c.command, c.window, c.page, c.page), c.allowed)
        << c.command << " from " << c.window << " " << (c.page.local ? "local" : c.page.origin);
  }
}

// A call needs the calling document and the top-level document of its window on
// trusted origins: an application page framed by a foreign page is refused.
TEST(AccessPolicy, TopLevelDocumentMustBeTrustedToo) {
  // Trusted on port 8000; the same address on port 8001 serves as the foreign page in the rows
  // below.
  const app::Page app_page = remote("http://127.0.0.1:8000");
  struct Case {
    app::Page page;
    app::Page top;
    bool allowed;
  };
  // The untrusted page appears once as the caller and otherwise as the top-level document, so
  // checking only one of the two would fail a row. Local and trusted remote pages may be mixed
  // either way round.
  const Case cases[] = {
      {app_page, app_page, true},
      {app_page, local, true},
      {local, app_page, true},
      {remote("https://www.vontaro.example"), app_page, true},
      {app_page, remote("http://127.0.0.1:8001"), false},
      {local, remote("http://127.0.0.1:8001"), false},
      {app_page, remote("null"), false},
      {remote("http://127.0.0.1:8001"), app_page, false},
  };
  for (const Case& c : cases) {
    // The command and the window are ones the policy grants, so only the two pages can decide the
    // result.
    EXPECT_EQ(app::allows(policy(), "save_download_bytes", "main", c.page, c.top), c.allowed)
        << c.page.origin << " in " << c.top.origin;
  }
}

// Every document that frames the caller counts: an application page framed by a
// foreign frame of the application is refused, however deep.
TEST(AccessPolicy, EveryFramingDocumentMustBeTrustedToo) {
  const app::Page app_page = remote("http://127.0.0.1:8000");
  const app::Page foreign = remote("http://127.0.0.1:8001");
  struct Case {
    std::vector<app::Page> ancestors;
    bool allowed;
  };
  // An empty list means no further frames and changes nothing. In the row with three ancestors the
  // foreign one is in the middle, between two trusted ones, so looking at only the first or the
  // last would wrongly allow the call.
  const Case cases[] = {
      {{}, true},
      {{app_page, local, remote("http://localhost:8000")}, true},
      {{foreign}, false},
      {{app_page, foreign, app_page}, false},
      {{remote("null")}, false},
  };
  for (const Case& c : cases) {
    // Caller and top-level document are both trusted here, which leaves the ancestors as the only
    // reason for a refusal.
    EXPECT_EQ(app::allows(policy(), "save_download_bytes", "main", app_page, app_page, c.ancestors), c.allowed)
        << c.ancestors.size() << " ancestors";
  }
}

TEST(AccessPolicy, TrustedOriginsAreThePolicysOwn) {
  for (const std::string& origin : app::trusted_origins("www.vontaro.example"))
    EXPECT_TRUE(app::trusts(policy(), remote(origin))) << origin;
  EXPECT_EQ(app::trusted_origins("www.vontaro.example").size(), 4u);
}

TEST(AccessPolicy, ProductHostWithoutWwwGivesOneHost) {
  const auto bare = app::make_access_policy("learn.example");
  // The result holds either a policy or an error text, so it must be checked before it is
  // dereferenced; the assertion ends the test otherwise.
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_TRUE(app::allows(*bare, "retry_start_url", "main", remote("https://learn.example"), local));
  // Guards against dropping the first label whatever it is: "learn.example" must not turn into
  // "example".
  EXPECT_FALSE(app::allows(*bare, "retry_start_url", "main", remote("https://example"), local));
  EXPECT_FALSE(app::allows(*bare, "retry_start_url", "main", remote("https://www.learn.example"), local));
}

TEST(AccessPolicy, BuildsFromTheConfiguredProductHost) {
  // Uses the host this build is configured with instead of a sample, so a setting that the policy
  // cannot be built from fails here.
  const auto configured = app::make_access_policy(app::build::product_host);
  ASSERT_TRUE(configured.has_value()) << configured.error();
  EXPECT_TRUE(app::allows(*configured, "open_external_url", "main",
                          remote(std::string("https://") + app::build::product_host), local));
}

TEST(AccessPolicy, RefusalNamesTheCommand) {
  // A command name that is itself refused has to appear unchanged in the text, punctuation
  // included.
  const std::string text = app::refusal_text("plugin:event|listen");
  EXPECT_NE(text.find("plugin:event|listen"), std::string::npos);
  EXPECT_NE(text.find("not allowed"), std::string::npos);
}

TEST(AccessPolicy, ExtraOriginsAreAllowedExactly) {
  // Extra origins are added to the built-in ones and do not replace them, as the second check
  // below shows.
  const auto extended = app::make_access_policy("www.vontaro.example", {"http://localhost:5173"});
  ASSERT_TRUE(extended.has_value()) << extended.error();
  EXPECT_TRUE(app::allows(*extended, "open_external_url", "main", remote("http://localhost:5173"), local));
  EXPECT_TRUE(app::allows(*extended, "open_external_url", "main", remote("https://www.vontaro.example"), local));
  EXPECT_FALSE(app::allows(*extended, "open_external_url", "main", remote("http://localhost:5174"), local));
  EXPECT_FALSE(app::allows(*extended, "open_external_url", "main", remote("http://127.0.0.1:5173"), local));
  // An extra origin widens the set of pages only; the window rule still holds.
  EXPECT_FALSE(app::allows(*extended, "open_external_url", "splash", remote("http://localhost:5173"), local));
  // The shared policy was built without the extra origin and must not be affected by this one.
  EXPECT_FALSE(app::allows(policy(), "open_external_url", "main", remote("http://localhost:5173"), local));
  // Extra origins come after the built-in ones, so the last entry is the one passed in.
  EXPECT_EQ(app::trusted_origins("www.vontaro.example", {"http://localhost:5173"}).back(), "http://localhost:5173");
}

TEST(AccessPolicy, ExtraOriginMustBeASerialisedWebOrigin) {
  // The bridge script compares origins as texts, so only the serialised form works.
  for (const char* origin : {"http://localhost:5173/", "http://localhost:5173/app", "HTTP://localhost:5173",
                             "http://localhost:80", "localhost:5173", "file:///srv/app", "ws://localhost:5173", ""}) {
    // Every text in the list breaks the form in some way: a closing slash, a path, a capital
    // scheme, a port 80 that http leaves out, a missing scheme, another scheme, or nothing at all.
    // Unlike a page's origin, an extra one is refused and not normalised.
    const auto made = app::make_access_policy("www.vontaro.example", {origin});
    ASSERT_FALSE(made.has_value()) << origin;
    // The whole message is compared, with the origin quoted as given, so a change of wording has
    // to be made here too.
    EXPECT_EQ(made.error(), std::string("invalid extra origin `") + origin +
                                "`: not an http or https origin such as http://localhost:5173");
  }
}
