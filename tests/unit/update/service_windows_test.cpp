// The updater on Windows against the real update service (run by windows_service.py):
// WinHTTP with the system's certificate store, the signature check with the linked
// libsodium, and the installer started from a verified download.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <sstream>

#include "service_fixture.h"
#include "update/install/install.h"
#include "update/protocol/updater.h"
#include "update/runs.h"
#include "update/transport/http.h"
#include "update/verify/minisign.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string release_path = "/release.bin";

// The document is sent as text in the body field, the same field that carries "<html>" when an
// answer is meant not to parse.
json ok(const json& doc) { return {{"status", 200}, {"body", doc.dump()}}; }

// Collects what the download callbacks report. Empty `lengths` means that no progress was reported
// at all, while an entry without a value means progress with an unknown total.
struct Received {
  std::string bytes;
  std::vector<std::optional<std::uint64_t>> lengths;
  int ends = 0;
};

// Builds the update by hand, so a download can be tested without a check before it. The signature
// is named separately from the path, which lets a test pair a file with a signature made for
// another one.
update::Update release_update(const std::string& signature_name, const std::string& path = release_path) {
  update::Update u;
  u.current_version = "1.0.8";
  u.version = "1.0.9";
  u.url = fixture::service().url(path);
  u.signature = fixture::service().signature(signature_name);
  return u;
}

// Both callbacks hold `r` by reference, so it must live until the download returns.
auto download(const update::Updater& updater, const update::Update& u, Received& r) {
  return update::download(
      updater, u,
      [&r](std::size_t, std::optional<std::uint64_t> length) { r.lengths.push_back(length); },
      [&r] { ++r.ends; }, {});
}

// The endpoint /check matters only to tests that call check; a download takes its address from the
// update.
update::Updater updater() { return update::create(fixture::service().settings("/check")).value(); }

TEST(WindowsUpdateService, ChecksWithTheFilledAddressAndHeaders) {
  const auto& svc = fixture::service();
  const struct {
    const char* name;
    json route;
    std::string expect;
  } cases[] = {
      {"newer", ok({{"version", "v1.0.9"}, {"url", "https://d.example/v.exe"}, {"signature", "c2ln"}}),
       "update 1.0.9 https://d.example/v.exe"},
      {"same", ok({{"version", "1.0.8"}, {"url", "https://d.example/v.exe"}, {"signature", "c2ln"}}), "none"},
      {"204", {{"status", 204}}, "none"},
      {"not JSON", {{"status", 200}, {"body", "<html>"}}, "error decoding response body: "},
      {"500", {{"status", 500}, {"body", "{}"}}, "Could not fetch a valid release JSON from the remote"},
  };
  auto settings = svc.settings("/c/{{target}}/{{arch}}/{{current_version}}?channel=prod&bundle_type={{bundle_type}}");
  // Replaces the fixture's "appimage", so the query seen by the server shows that this setting
  // fills the placeholder.
  settings.bundle_type = "nsis";
  const auto checker = update::create(settings).value();
  for (const auto& c : cases) {
    // The route is keyed by the path alone, whereas the recorded request below includes the query.
    svc.set_routes({{"/c/windows/x86_64/1.0.8", c.route}});
    // Forgets the requests of the previous case, so that the count of one below belongs to this
    // case.
    svc.clear_requests();
    auto r = update::check(checker, {});
    // Folds the three outcomes into one text: an error, success with no update, and success with
    // one. "v1.0.9" from the server shows up as "update 1.0.9 ...".
    const std::string got = !r ? r.error() : !*r ? "none" : "update " + (*r)->version + " " + (*r)->url;
    EXPECT_TRUE(got.starts_with(c.expect)) << c.name << "\n  got: " << got;
    const auto requests = svc.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0]["path"], "/c/windows/x86_64/1.0.8?channel=prod&bundle_type=nsis");
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "vontaro-updater/1.0.8");
  }
}

TEST(WindowsUpdateService, DownloadsAndVerifiesBothSignatureAlgorithms) {
  const auto& svc = fixture::service();
  const std::string expected = fixture::read_file(svc.root / "release.bin");
  for (const char* length : {"announced", "not announced"}) {
    const bool announced = length == std::string("announced");
    // With `no_length` the server does not announce the size, and the progress calls must then
    // carry no total instead of a made-up one.
    svc.set_routes({{release_path, {{"file", "release.bin"}, {"no_length", !announced}}}});
    for (const char* signature : {"release.prehashed", "release.legacy"}) {
      SCOPED_TRACE(std::string(length) + ", " + signature);
      Received r;
      auto got = download(updater(), release_update(signature), r);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(std::string(got->bytes().begin(), got->bytes().end()), expected);
      EXPECT_EQ(r.ends, 1);
      // Without this the loop below would pass on an empty list and check nothing.
      ASSERT_FALSE(r.lengths.empty());
      for (const auto& l : r.lengths) EXPECT_EQ(l, announced ? std::optional<std::uint64_t>(expected.size()) : std::nullopt);
    }
  }
}

TEST(WindowsUpdateService, RefusesWhatIsNotSignedWithTheConfiguredKey) {
  const auto& svc = fixture::service();
  svc.set_routes({{release_path, {{"file", "release.bin"}}}});
  Received r;
  // The download itself succeeds here; the signature of another key is the only reason for the
  // refusal.
  auto got = download(updater(), release_update("release.other"), r);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("the update was signed with another key")) << got.error();

  // The rest calls the verifier directly on the served file's bytes, without the transport, to
  // show that the library linked on Windows accepts and refuses by itself.
  const std::string bytes = fixture::read_file(svc.root / "release.bin");
  // The span views `bytes`, which must stay alive and unchanged until the last check.
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const auto pubkey = svc.key.pubkey_base64();
  EXPECT_TRUE(update::verify_minisign(data, pubkey, svc.signature("release.legacy")));
  auto shorter = update::verify_minisign(data.subspan(1), pubkey, svc.signature("release.prehashed"));
  ASSERT_FALSE(shorter);
  EXPECT_TRUE(shorter.error().starts_with("the update signature does not match")) << shorter.error();
}

// Wine's WinHTTP refuses a status line without a reason phrase, so that case runs on
// Linux only.
TEST(WindowsUpdateService, ReportsAFailedStatusWithItsReasonPhrase) {
  const auto& svc = fixture::service();
  // The first route gives no reason, so the server's usual phrase is expected. The second sends
  // "Gone Away" where the standard phrase is "Gone", which proves that the text comes from the
  // status line and not from a table.
  const struct {
    json route;
    const char* error;
  } cases[] = {
      {{{"status", 404}, {"body", "missing"}}, "`Download request failed with status: 404 Not Found`"},
      {{{"status", 410}, {"reason", "Gone Away"}}, "`Download request failed with status: 410 Gone Away`"},
  };
  for (const auto& c : cases) {
    svc.set_routes({{release_path, c.route}});
    Received r;
    auto got = download(updater(), release_update("release.prehashed"), r);
    ASSERT_FALSE(got) << c.route.dump();
    EXPECT_EQ(got.error(), c.error);
    // The body of a failed answer, such as "missing", must not be reported as download progress.
    EXPECT_TRUE(r.lengths.empty());
  }
}

TEST(WindowsUpdateService, FollowsRedirectsOnlyOverTlsForTheCheck) {
  const auto& svc = fixture::service();
  const json doc = ok({{"version", "1.0.9"}, {"url", "https://d.example/v.exe"}, {"signature", "c2ln"}});
  // /moved gives a full address and /relative only a path; both lead to /doc. /plain leaves TLS,
  // and /loop points at itself.
  svc.set_routes({{"/moved", {{"status", 302}, {"headers", {{"Location", svc.url("/doc")}}}}},
                  {"/relative", {{"status", 301}, {"headers", {{"Location", "/doc"}}}}},
                  {"/plain", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/doc"}}}}},
                  {"/loop", {{"status", 307}, {"headers", {{"Location", "/loop"}}}}},
                  {"/doc", doc}});
  for (const char* path : {"/moved", "/relative"}) {
    auto r = update::check(update::create(svc.settings(path)).value(), {});
    ASSERT_TRUE(r && *r) << path << ": " << (r ? "no update" : r.error());
    EXPECT_EQ((*r)->version, "1.0.9");
  }
  svc.clear_requests();
  auto r = update::check(update::create(svc.settings("/plain")).value(), {});
  ASSERT_FALSE(r);
  // The message names the address first asked for, not the target of the redirect.
  EXPECT_EQ(r.error(), "error sending request for url (" + svc.url("/plain") +
                           "): redirected to a `http` address: only https addresses are fetched");
  // Only the request for /plain itself arrived, so the refused redirect did not make the check try
  // again.
  EXPECT_EQ(svc.requests().size(), 1u);

  r = update::check(update::create(svc.settings("/loop")).value(), {});
  ASSERT_FALSE(r);
  // /loop would go on for ever, so only the limit on redirects can end this check.
  EXPECT_TRUE(r.error().ends_with("): more than 10 redirects")) << r.error();
}

TEST(WindowsUpdateService, RefusesACertificateThatNoTrustedAuthorityIssued) {
  const auto& svc = fixture::service();
  svc.set_routes({{"/check", ok({{"version", "1.0.9"}, {"url", "https://d.example/v.exe"}, {"signature", "c2ln"}})}});
  svc.clear_requests();
  auto settings = svc.settings("/check");
  // The route would give a valid release here too, so the certificate is the only thing that can
  // make this check fail.
  settings.endpoints = {svc.stranger_url("/check")};
  auto r = update::check(update::create(settings).value(), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (")) << r.error();
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  // The connection was refused before any HTTP request went out, so the server has recorded none.
  EXPECT_TRUE(svc.requests().empty());

  // The same service behind the trusted authority answers.
  EXPECT_TRUE(update::check(update::create(svc.settings("/check")).value(), {}));
  // A file of authorities is a Linux test setting; Windows does not quietly ignore it.
  settings = svc.settings("/check");
  // Creating the updater still succeeds with this setting; the error comes from the check.
  settings.ca_file = "C:\\ca.pem";
  r = update::check(update::create(settings).value(), {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("certificate authority file is not supported"), std::string::npos) << r.error();
}

TEST(WindowsUpdateService, ReportsTransportFailures) {
  const auto& svc = fixture::service();
  auto u = updater();
  // Keeps the two stalled cases short; the failure is reported after about a second without data.
  u.settings.stall_seconds = 1;
  // The start of the message tells how far the transfer got: "error sending request" before any of
  // the body, "error reading the response body" once it has begun. The cut case has an empty
  // `says`, which is found in any text, so only its beginning is checked.
  const struct {
    const char* name;
    json route;
    std::string url;
    std::string begins;
    const char* says;
  } cases[] = {
      {"stalled before the body", {{"file", "release.bin"}, {"stall_after", 0}}, svc.url(release_path),
       "error sending request for url (", "too slow"},
      {"stalled in the body", {{"file", "release.bin"}, {"stall_after", 100'000}}, svc.url(release_path),
       "error reading the response body from url (", "too slow"},
      {"cut short", {{"file", "release.bin"}, {"cut_after", 100'000}}, svc.url(release_path),
       "error reading the response body from url (", ""},
      {"nothing listens", {}, fixture::unreachable_url(release_path), "error sending request for url (",
       "could not connect"},
      {"not a web address", {}, "file:///C:/windows/win.ini", "error sending request for url (", "`file`"},
  };
  for (const auto& c : cases) {
    // The last two cases need no route, because their addresses do not lead to this service.
    svc.set_routes({{release_path, c.route}});
    auto update = release_update("release.prehashed");
    update.url = c.url;
    Received r;
    auto got = download(u, update, r);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.begins + c.url + "): ")) << c.name << ": " << got.error();
    EXPECT_NE(got.error().find(c.says), std::string::npos) << c.name << ": " << got.error();
    // The end callback stands for a complete body, so no failure may call it, not even one in the
    // middle of the body.
    EXPECT_EQ(r.ends, 0) << c.name;
  }
}

// A check whose answer trickles in never stalls; its deadline ends it.
TEST(WindowsUpdateService, GivesTheCheckADeadline) {
  const auto& svc = fixture::service();
  // The 200 spaces are valid JSON whitespace that only makes the body longer, so that sending it
  // in small pieces outlasts the deadline.
  svc.set_routes({{"/check", {{"body", std::string(200, ' ') + R"({"version":"1.0.9"})"}, {"trickle", 0.25}}}});
  auto u = updater();
  // Data keeps arriving within the 1 s stall limit, so that limit does not fire, and the 2 s for
  // the whole check must end it. The message below quotes that number.
  u.settings.stall_seconds = 1;
  u.settings.check_seconds = 2;
  auto r = update::check(u, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error reading the response body from url (" + svc.url("/check") +
                           "): the answer took longer than 2 s");
}

// The install writes the verified installer and gives what starts it, which the
// shell does after its end (the backend's tests); the start ends the process, so it
// runs in a child (a death test). The stand-in installer records how it was started.
TEST(WindowsUpdateInstall, StartsTheVerifiedInstallerAndEnds) {
  const auto& svc = fixture::service();
  svc.set_routes({{"/installer.exe", {{"file", "installer.exe"}}}});
  // The child runs this test again up to the death test, so the folder is one that
  // both find: the service's own, which windows_service.py removes afterwards.
  const fs::path temp = svc.root.parent_path() / "install";
  fs::create_directories(temp);
  const auto record = temp / "record.txt";
  // Set in the environment because the installer is started by the child process and inherits the
  // path from there.
  SetEnvironmentVariableW(L"KWB_RECORD_FILE", record.c_str());
  // Windows looks at TMP first for the temporary folder, so the updater's own folder is created in
  // `temp`, where the checks below can list it.
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  auto u = updater();
  u.settings.product_name = "Vontaro";

  // Nothing is written or started when the signature does not hold.
  auto tampered = release_update("release.prehashed", "/installer.exe");
  EXPECT_FALSE(update::download_and_install(u, tampered, {}, {}, {}));
  // The child repeats these steps before it reaches the death test, so `temp` must still be empty
  // at that point; nothing may be written there earlier.
  EXPECT_TRUE(fs::is_empty(temp));

  // Nor once the run has been stopped, however far it got.
  const auto good = release_update("installer", "/installer.exe");
  std::stop_source stop;
  // The stop is requested before either call below, so both must end with the stopped text and
  // start nothing.
  stop.request_stop();
  auto stopped = update::download_and_install(u, good, {}, {}, stop.get_token());
  EXPECT_EQ(stopped ? "started" : stopped.error(), update::stopped_text());
  const std::string verified = fixture::read_file(svc.root / "installer.exe");
  // install is called directly with the right bytes, so that the stop is tested at this last step
  // too and not just during the download.
  stopped = update::install(
      u, good, {reinterpret_cast<const std::uint8_t*>(verified.data()), verified.size()}, stop.get_token());
  EXPECT_EQ(stopped ? "started" : stopped.error(), update::stopped_text());
  EXPECT_TRUE(fs::is_empty(temp));

  // The inner call must end the child with exit code 0. If the install fails or the call returns,
  // the statement runs to its end and the death test fails.
  EXPECT_EXIT(
      {
        auto start_again = update::download_and_install(u, good, {}, {}, {});
        if (start_again) (*start_again)();
      },
      ::testing::ExitedWithCode(0), "");
  // The installer runs on after the child has ended, so its record may appear later. The loop
  // looks every 100 ms, up to 1200 times, which is about two minutes.
  for (int i = 0; i < 1200 && !fs::exists(record); ++i) Sleep(100);
  ASSERT_TRUE(fs::exists(record)) << "the installer was not started";
  std::istringstream lines(fixture::read_file(record));
  std::vector<std::string> recorded;
  for (std::string line; std::getline(lines, line);) recorded.push_back(line);
  // Two leading lines and four arguments are needed before the iterators below may reach to the
  // sixth element.
  ASSERT_GE(recorded.size(), 6u);
  // Command line, working folder, then the arguments: the quiet mode's, then the
  // shell's own (here the test child's).
  EXPECT_EQ(std::vector<std::string>(recorded.begin() + 2, recorded.begin() + 6),
            (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS"}));
  // This flag is on the command line of the death test's child only, so finding it after /ARGS
  // shows that the running program's own arguments were passed on.
  EXPECT_TRUE(std::any_of(recorded.begin() + 6, recorded.end(),
                          [](const std::string& a) { return a.starts_with("--gtest_internal_run_death_test="); }));
  std::vector<fs::path> folders(fs::directory_iterator(temp), fs::directory_iterator{});
  // The record lies in the same folder as the updater's output; with it removed, exactly one entry
  // must be left.
  std::erase(folders, record);
  ASSERT_EQ(folders.size(), 1u);
  // Only the beginning is compared, so the rest of the folder's name is left open.
  EXPECT_TRUE(folders[0].filename().string().starts_with("Vontaro-1.0.9-updater-"));
  EXPECT_EQ(fixture::read_file(folders[0] / "Vontaro-1.0.9-installer.exe"), fixture::read_file(svc.root / "installer.exe"));
}

}  // namespace
