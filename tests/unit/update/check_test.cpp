/*
 * Checks how the updater turns its settings and the service's answers into an update, no update or
 * an error, without installing anything. Most tests set routes on the fixture's service, run
 * check_with and compare the outcome; the tables fold it into one string so that a row can state
 * any of the three. The recorded requests show how far a check went. The last test calls
 * update::create alone, which rejects bad settings before there is anything to ask.
 */
#include <gtest/gtest.h>

#include "service_fixture.h"
#include "update/protocol/updater.h"

namespace {

using nlohmann::json;

constexpr const char* endpoint = "/c/{{target}}/{{arch}}/{{current_version}}?channel=prod&bundle_type={{bundle_type}}";
// Routes match on the path alone, while the recorded request keeps its query, as
// SendsTheFilledAddressWithItsHeaders shows.
constexpr const char* filled = "/c/linux/x86_64/1.0.8";

json ok(const json& doc) { return {{"status", 200}, {"body", doc.dump()}}; }

// A document for a single release, with url and signature at the top level. The version may carry
// a v prefix, which the result drops: v1.0.9 is reported as 1.0.9.
json dynamic(const char* version) {
  return {{"version", version}, {"url", "https://d.example/v.AppImage"}, {"signature", "c2ln"}};
}

// A document with one entry per platform key. Each url ends in its key, so the url in the result
// names the entry that was picked.
json platforms(const char* version, const json& keys) {
  json p = json::object();
  for (const auto& k : keys) p[k.get<std::string>()] = {{"url", "https://d.example/" + k.get<std::string>()}, {"signature", "s"}};
  return {{"version", version}, {"platforms", p}};
}

// An error means the check failed, an empty optional that there is nothing newer. Errors from
// create get a prefix, so a table row that expects an error of the check cannot be met by bad
// settings.
std::expected<std::optional<update::Update>, std::string> check_with(const update::Settings& settings) {
  auto updater = update::create(settings);
  if (!updater) return std::unexpected("create: " + updater.error());
  return update::check(*updater, {});
}

TEST(Check, DecidesFromOneEndpointsAnswer) {
  const auto& svc = fixture::service();
  // Versions compare with their suffixes: against 1.0.8, 1.0.8-beta is older and gives none, while
  // 1.0.8+1 counts as newer. The platform entry is looked up before the versions are compared, so
  // a document for 1.0.8 without a matching key is an error and not "none".
  const struct {
    const char* name;
    json route;
    const char* bundle_type;
    std::string expect;  // "update <version> <url>", "none", or an error prefix
  } cases[] = {
      {"204", {{"status", 204}}, "appimage", "none"},
      {"dynamic, newer with v prefix", ok(dynamic("v1.0.9")), "appimage", "update 1.0.9 https://d.example/v.AppImage"},
      {"dynamic, same", ok(dynamic("1.0.8")), "appimage", "none"},
      {"dynamic, older", ok(dynamic("1.0.7")), "appimage", "none"},
      {"dynamic, pre-release of the same", ok(dynamic("1.0.8-beta")), "appimage", "none"},
      {"dynamic, pre-release of the next", ok(dynamic("1.0.9-beta")), "appimage", "update 1.0.9-beta https://d.example/v.AppImage"},
      {"dynamic, build metadata of the same", ok(dynamic("1.0.8+1")), "appimage", "update 1.0.8+1 https://d.example/v.AppImage"},
      {"name in place of version", ok(json{{"name", "1.2.0"}, {"url", "https://d.example/n"}, {"signature", "s"}}),
       "appimage", "update 1.2.0 https://d.example/n"},
      {"static, key with bundle type first", ok(platforms("1.0.9", {"linux-x86_64", "linux-x86_64-appimage"})),
       "appimage", "update 1.0.9 https://d.example/linux-x86_64-appimage"},
      {"static, fallback key", ok(platforms("1.0.9", {"linux-x86_64", "linux-x86_64-deb"})), "appimage",
       "update 1.0.9 https://d.example/linux-x86_64"},
      {"static, unknown bundle type tries only the plain key", ok(platforms("1.0.9", {"linux-x86_64-appimage"})),
       "unknown", "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
      {"static, no key for this platform and nothing newer", ok(platforms("1.0.8", {"windows-x86_64"})), "appimage",
       "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"2xx, not JSON", {{"status", 200}, {"body", "<html>"}}, "appimage", "error decoding response body: "},
      {"2xx, empty body", {{"status", 200}, {"body", ""}}, "appimage", "error decoding response body: "},
      {"invalid document", ok(json{{"version", "1.0.9"}, {"signature", "s"}}), "appimage",
       "the `url` field was not set on the updater response"},
      {"bad pub_date", ok(json{{"version", "1.0.9"}, {"url", "https://d/x"}, {"signature", "s"}, {"pub_date", "today"}}),
       "appimage", "invalid value for `pub_date`: "},
      {"500", {{"status", 500}, {"body", "{}"}}, "appimage", "Could not fetch a valid release JSON from the remote"},
      {"404", {{"status", 404}}, "appimage", "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    svc.set_routes({{filled, c.route}});
    auto settings = svc.settings(endpoint);
    settings.bundle_type = c.bundle_type;
    auto r = check_with(settings);
    std::string got;
    if (!r) got = r.error();
    else if (!*r) got = "none";
    else got = "update " + (*r)->version + " " + (*r)->url;
    // A prefix is enough because some messages go on with a parser's own text, such as the one for
    // a body that is not JSON.
    EXPECT_TRUE(got.starts_with(c.expect)) << c.name << "\n  got: " << got << "\n  expected: " << c.expect;
  }
}

// A release document is a few KiB; a service that answers with more fails the check,
// whether it says so in its Content-Length or not.
TEST(Check, RefusesAnAnswerLongerThanAReleaseDocument) {
  const auto& svc = fixture::service();
  json doc = dynamic("1.0.9");
  // 300 KiB is 307200 bytes, so the notes alone pass the limit of 262144.
  doc["notes"] = std::string(300 * 1024, 'n');
  const std::string over = "the answer from url (" + svc.url(filled) + "?channel=prod&bundle_type=appimage" +
                           ") is longer than the 262144 bytes the updater accepts";
  // With the length announced, the header already tells that the answer is too long; without it,
  // only the bytes received can. Both must end in the same message.
  for (const bool announced : {true, false}) {
    svc.set_routes({{filled, {{"status", 200}, {"body", doc.dump()}, {"no_length", !announced}}}});
    auto r = check_with(svc.settings(endpoint));
    ASSERT_FALSE(r) << announced;
    EXPECT_EQ(r.error(), over) << announced;
  }
  // 204800 bytes of notes leave 57344 for the rest of the document.
  doc["notes"] = std::string(200 * 1024, 'n');  // long notes still fit
  svc.set_routes({{filled, ok(doc)}});
  // value() throws if the check failed, so this line needs a check that succeeds and an update in
  // it.
  EXPECT_TRUE(check_with(svc.settings(endpoint)).value());
}

TEST(Check, SendsTheFilledAddressWithItsHeaders) {
  const auto& svc = fixture::service();
  svc.set_routes({{filled, ok(dynamic("1.0.9"))}});
  // The count below must cover this check alone.
  svc.clear_requests();
  auto r = check_with(svc.settings(endpoint));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->current_version, "1.0.8");
  EXPECT_EQ((*r)->signature, "c2ln");
  // The document is kept whole beside the fields read from it.
  EXPECT_EQ((*r)->raw, dynamic("1.0.9"));
  const auto requests = svc.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/c/linux/x86_64/1.0.8?channel=prod&bundle_type=appimage");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "vontaro-updater/1.0.8");
}

TEST(Check, WalksTheEndpointsInOrder) {
  const auto& svc = fixture::service();
  const std::string unreachable = fixture::unreachable_url("/x");
  const json newer = ok(dynamic("1.0.9"));
  // Has a version and a url but no signature, so it parses as JSON and still fails as a release
  // document.
  const json invalid = ok(json{{"version", "1.0.9"}, {"url", "https://d/x"}});
  // An answer that settles the matter ends the walk: a 204, a body that is not JSON, or a valid
  // document even if its version is older. Error statuses, failed connections and invalid
  // documents move on to the next endpoint. If none settles it, a remembered error is reported,
  // and a later 503 does not displace that of an invalid document.
  const struct {
    const char* name;
    std::vector<std::string> endpoints;  // paths on the service, or full URLs
    json routes;
    std::string expect;
    // Tells stopping from skipping: with a 204 from /a, a count of 2 would mean that /b was asked
    // as well. Unreachable endpoints do not count.
    std::size_t requests;  // how many reached the service
  } cases[] = {
      {"204 stops at once", {"/a", "/b"}, {{"/a", {{"status", 204}}}, {"/b", newer}}, "none", 1},
      {"non-JSON stops at once", {"/a", "/b"}, {{"/a", {{"status", 200}, {"body", "nope"}}}, {"/b", newer}},
       "error decoding response body", 1},
      {"500 is skipped", {"/a", "/b"}, {{"/a", {{"status", 500}}}, {"/b", newer}}, "update 1.0.9", 2},
      {"invalid document is remembered, then forgotten", {"/a", "/b"}, {{"/a", invalid}, {"/b", newer}}, "update 1.0.9", 2},
      {"invalid document is reported last", {"/a", "/b"}, {{"/a", invalid}, {"/b", {{"status", 503}}}},
       "the `signature` field was not set on the updater response", 2},
      {"unreachable is skipped", {unreachable, "/b"}, {{"/b", newer}}, "update 1.0.9", 1},
      {"unreachable is reported", {"/a", unreachable}, {{"/a", {{"status", 500}}}}, "error sending request for url (", 1},
      {"first valid document wins", {"/a", "/b"}, {{"/a", ok(dynamic("1.0.7"))}, {"/b", newer}}, "none", 1},
  };
  for (const auto& c : cases) {
    svc.set_routes(c.routes);
    svc.clear_requests();
    auto settings = svc.settings("/");
    settings.endpoints.clear();
    // Full https addresses go in as they are; paths get the service's address in front.
    for (const auto& e : c.endpoints) settings.endpoints.push_back(e.starts_with("https:") ? e : svc.url(e));
    auto r = check_with(settings);
    const std::string got = !r ? r.error() : !*r ? "none" : "update " + (*r)->version;
    EXPECT_TRUE(got.starts_with(c.expect)) << c.name << "\n  got: " << got;
    EXPECT_EQ(svc.requests().size(), c.requests) << c.name;
  }
}

TEST(Check, FollowsRedirectsOnlyOverTls) {
  const auto& svc = fixture::service();
  // Both redirects answer 302 and differ in where they lead: /moved to the service over https,
  // /plain to an http address.
  svc.set_routes({{"/moved", {{"status", 302}, {"headers", {{"Location", svc.url("/doc")}}}}},
                  {"/plain", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/doc"}}}}},
                  {"/doc", ok(dynamic("1.0.9"))}});
  auto settings = svc.settings("/moved");
  auto r = check_with(settings);
  ASSERT_TRUE(r && *r) << (r ? "no update" : r.error());
  EXPECT_EQ((*r)->version, "1.0.9");

  // The refused redirect comes back as a failed request, with the same opening words as an
  // unreachable host.
  settings = svc.settings("/plain");
  r = check_with(settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (")) << r.error();
}

TEST(Check, RefusesAServerCertificateFromAnotherAuthority) {
  const auto& svc = fixture::service();
  // A newer release is on offer, so a check that accepted the certificate would return an update
  // and fail the test.
  svc.set_routes({{filled, ok(dynamic("1.0.9"))}});
  svc.clear_requests();
  auto settings = svc.settings(endpoint);
  // Trusts an authority other than the one behind the service's certificate.
  settings.ca_file = svc.other_ca_file.string();
  auto r = check_with(settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (")) << r.error();
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  // The connection must fail in the TLS handshake, before any HTTP request is sent.
  EXPECT_TRUE(svc.requests().empty());
}

// The settings are built up step by step on one object, so each expectation relies on the fields
// set before it.
TEST(Create, ValidatesTheSettings) {
  update::Settings s;
  EXPECT_EQ(update::create(s).error(), "Updater does not have any endpoints set.");
  for (const char* e : {"http://h.example/{{target}}", "ftp://h.example/", "/relative", "h.example/x"}) {
    // The bad address comes second, after a valid one, so looking at the first endpoint alone
    // would miss it.
    s.endpoints = {"https://ok.example/", e};
    auto r = update::create(s);
    ASSERT_FALSE(r) << e;
    // Only addresses with a scheme must give this exact message; for the others any error will do.
    // The current version is still empty here, so the message also shows that endpoints are
    // checked before it.
    if (std::string_view(e).find("://") != std::string_view::npos) {
      EXPECT_EQ(r.error(), "The configured updater endpoint must use a secure protocol like `https`.") << e;
    }
  }
  // The scheme is matched without regard to case: once a version is set, this address is accepted.
  s.endpoints = {"HTTPS://h.example/{{current_version}}"};
  EXPECT_FALSE(update::create(s)) << "no current version";
  s.current_version = "1.0.8";
  EXPECT_TRUE(update::create(s));
  s.install_mode = "loud";
  EXPECT_FALSE(update::create(s));
  s.install_mode = "quiet";
  // Semantic versions need three numbers; 1.0 is refused and not read as 1.0.0.
  s.current_version = "1.0";
  EXPECT_FALSE(update::create(s));
}

}  // namespace
