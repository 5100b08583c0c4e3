/*
 * Downloads signed files from the fixture's HTTP service and checks the bytes, the progress calls
 * and the exact error texts. `publish` writes and signs a file and returns a record pointing at
 * it; the test then sets a route that may misbehave (cut, stall, trickle, run on without end), and
 * `download` logs the callbacks in an `Events`. The log shows how far a failed transfer got. The
 * update check is run as well where it shares the stop, stall and deadline rules.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service_fixture.h"
#include "update/protocol/updater.h"
#include "update/runs.h"
#include "update/transport/http.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One signed release file on the service and an update record pointing at it.
struct Release {
  // The bytes as signed, kept to compare with what arrives or to build an altered file.
  std::string contents;
  update::Updater updater;
  update::Update update;
};

// The order matters: the file must be on disk before it is signed. The update record is filled in
// by hand instead of by a check, so the `/unused` endpoint should never be asked.
Release publish(const std::string& name, std::size_t size, bool legacy) {
  const auto& svc = fixture::service();
  Release r;
  r.contents.resize(size);
  // 31 is odd, so the pattern runs through all 256 byte values before it repeats, and the size
  // shifts its start: with size 10 the bytes begin 10, 41, 72. Binary content shows up a transfer
  // that stops at a zero byte or alters line ends.
  for (std::size_t i = 0; i < size; ++i) r.contents[i] = static_cast<char>((i * 31 + size) % 256);
  fixture::write_file(svc.root / name, r.contents);
  r.updater = update::create(svc.settings("/unused")).value();
  r.update.current_version = "1.0.8";
  r.update.version = "1.0.9";
  r.update.url = svc.url("/" + name);
  r.update.signature = fixture::sign(svc.key, svc.root / name, legacy);
  return r;
}

struct Events {
  std::vector<std::string> log;  // "chunk" and "end" in the order they happened
  std::uint64_t bytes = 0;
  // The announced length as passed with each chunk; empty when the service gave none.
  std::vector<std::optional<std::uint64_t>> lengths;
};

// Both callbacks write to `e` by reference, so it must outlive the call. A default stop token has
// no source and never asks for a stop.
auto download(const Release& r, Events& e, std::stop_token stop = {}) {
  return update::download(
      r.updater, r.update,
      [&e](std::size_t n, std::optional<std::uint64_t> length) {
        e.log.push_back("chunk");
        e.bytes += n;
        e.lengths.push_back(length);
      },
      [&e] { e.log.push_back("end"); }, stop);
}

TEST(Download, ReceivesAndVerifiesBothSignatureAlgorithms) {
  const auto& svc = fixture::service();
  for (bool legacy : {true, false}) {
    const auto r = publish("f.bin", 3'000'000, legacy);
    svc.set_routes({{"/f.bin", {{"file", "f.bin"}}}});
    svc.clear_requests();
    Events e;
    auto got = download(r, e);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(got->bytes().begin(), got->bytes().end()), r.contents);
    EXPECT_EQ(e.bytes, r.contents.size());
    // At least one chunk and the end. How many chunks the body arrives in is left open, so the
    // test relies on their sum and on `end` coming once and last.
    ASSERT_GE(e.log.size(), 2u);
    EXPECT_EQ(e.log.back(), "end");
    EXPECT_EQ(std::count(e.log.begin(), e.log.end(), "end"), 1);
    for (const auto& length : e.lengths) EXPECT_EQ(length, r.contents.size());
    const auto requests = svc.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream");
    // The header names the installed version, not the offered 1.0.9.
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "vontaro-updater/1.0.8");
  }
}

TEST(Download, PassesNoLengthWhenTheServiceAnnouncesNone) {
  const auto& svc = fixture::service();
  const auto r = publish("nolength.bin", 200'000, false);
  svc.set_routes({{"/nolength.bin", {{"file", "nolength.bin"}, {"no_length", true}}}});
  Events e;
  auto got = download(r, e);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(e.bytes, r.contents.size());
  // A missing length must reach the callback as no value, not as 0, which would mean an empty
  // file.
  for (const auto& length : e.lengths) EXPECT_EQ(length, std::nullopt);
}

TEST(Download, ReportsAFailedStatusWithItsReasonPhrase) {
  const auto& svc = fixture::service();
  const auto r = publish("gone.bin", 10, false);
  // The service's own reason phrase wins, as 410 shows; when it is empty or not set, the standard
  // phrase for the code is used. 599 has no standard phrase, so the number stands alone.
  const struct {
    json route;
    const char* error;
  } cases[] = {
      {{{"status", 404}, {"body", "missing"}}, "`Download request failed with status: 404 Not Found`"},
      {{{"status", 404}, {"reason", ""}, {"body", "missing"}}, "`Download request failed with status: 404 Not Found`"},
      {{{"status", 410}, {"reason", "Gone Away"}}, "`Download request failed with status: 410 Gone Away`"},
      {{{"status", 500}, {"reason", ""}}, "`Download request failed with status: 500 Internal Server Error`"},
      {{{"status", 599}, {"reason", ""}}, "`Download request failed with status: 599`"},
  };
  for (const auto& c : cases) {
    svc.set_routes({{"/gone.bin", c.route}});
    Events e;
    auto got = download(r, e);
    ASSERT_FALSE(got) << c.route.dump();
    EXPECT_EQ(got.error(), c.error);
    // The body of a failed answer is not release data, so it must not count as progress.
    EXPECT_TRUE(e.log.empty()) << c.route.dump();
  }
}

TEST(Download, RefusesABadSignatureAfterTheTransfer) {
  const auto& svc = fixture::service();
  auto r = publish("tampered.bin", 50'000, false);
  // Replaces the file after it was signed. The service announces the new length, so the transfer
  // itself is complete and only the signature can tell the difference.
  fixture::write_file(svc.root / "tampered.bin", r.contents + "x");
  svc.set_routes({{"/tampered.bin", {{"file", "tampered.bin"}}}});
  Events e;
  auto got = download(r, e);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the update signature does not match the downloaded file");
  // `end` marks a complete transfer and comes before the signature check, so it does not mean that
  // the file was accepted.
  EXPECT_EQ(e.log.back(), "end");
}

TEST(Download, FailsOnATransportError) {
  auto r = publish("x.bin", 10, false);
  r.update.url = fixture::unreachable_url("/x.bin");
  Events e;
  auto got = download(r, e);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("error sending request for url (")) << got.error();

  r.update.url = "file:///etc/hostname";  // only web addresses are fetched
  EXPECT_FALSE(download(r, e));
  // One log serves both attempts, so neither may have reported progress.
  EXPECT_TRUE(e.log.empty());
}


TEST(Download, ReportsABodyCutShort) {
  const auto& svc = fixture::service();
  const auto r = publish("cut.bin", 300'000, false);
  // The service breaks off after 100,000 of the 300,000 bytes it announced. The chunks before the
  // break may be logged, but `end` must not be, or a caller would take the part for the whole.
  svc.set_routes({{"/cut.bin", {{"file", "cut.bin"}, {"cut_after", 100'000}}}});
  Events e;
  auto got = download(r, e);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("error reading the response body from url (" + r.update.url + "): ")) << got.error();
  EXPECT_TRUE(std::ranges::find(e.log, "end") == e.log.end());
}

// A service may announce or send more than any release is: the download fails as
// soon as that shows, holding no more than the ceiling.
TEST(Download, StopsAtTheCeiling) {
  const auto& svc = fixture::service();
  auto r = publish("big.bin", 300'000, false);
  r.updater.settings.max_download_bytes = 200'000;
  const std::string over = "the answer from url (" + r.update.url + ") is longer than the 200000 bytes the updater accepts";
  // An announced length over the ceiling fails on the header alone, with 0 bytes handed on.
  // Without one the bytes are counted as they come, and how many pass before the failure depends
  // on the chunk sizes, hence an upper bound and not an exact number.
  const struct {
    const char* name;
    json route;
    std::uint64_t at_most;  // bytes handed on before the failure
  } cases[] = {
      {"announced 5 GiB", {{"file", "big.bin"}, {"announce", 5ull << 30}}, 0},
      {"announced honestly, too long", {{"file", "big.bin"}}, 0},
      {"no length, too long", {{"file", "big.bin"}, {"no_length", true}}, 200'000},
      {"endless", {{"endless", true}}, 200'000},
  };
  for (const auto& c : cases) {
    svc.set_routes({{"/big.bin", c.route}});
    Events e;
    auto got = download(r, e);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), over) << c.name;
    EXPECT_LE(e.bytes, c.at_most) << c.name;
  }
  // Exactly the ceiling is accepted.
  r.updater.settings.max_download_bytes = 300'000;
  svc.set_routes({{"/big.bin", {{"file", "big.bin"}}}});
  Events e;
  EXPECT_TRUE(download(r, e));
}

// The end of the runs stops a download that is under way at its next progress call
// (the service has stalled, and the stall limit is far off) and waits for the run; a
// run that the end reaches first sends nothing at all.
TEST(Download, TheEndOfTheRunsStopsATransfer) {
  const auto& svc = fixture::service();
  auto r = publish("slow.bin", 300'000, false);
  // Long enough that the stall rule cannot end the transfer first, which would give another error.
  r.updater.settings.stall_seconds = 60;
  svc.set_routes({{"/slow.bin", {{"file", "slow.bin"}, {"stall_after", 100'000}}}});
  std::stop_source ending;
  std::string result;
  std::thread run([&] {
    Events e;
    auto got = download(r, e, ending.get_token());
    result = got ? "downloaded" : got.error();
  });
  // Time for the transfer to reach the stall. A slow start does not change the expected text,
  // since a run stopped before it begins gives the same one.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ending.request_stop();
  run.join();
  EXPECT_EQ(result, update::stopped_text());

  // A stop request cannot be taken back, so the same source now stands for an end that came before
  // the run.
  r.update.url = svc.url("/late.bin");
  Events e;
  auto got = download(r, e, ending.get_token());
  EXPECT_EQ(got ? "downloaded" : got.error(), update::stopped_text());
  auto checked = update::check(r.updater, ending.get_token());  // its endpoint is "/unused"
  EXPECT_EQ(checked ? "checked" : checked.error(), update::stopped_text());
  EXPECT_TRUE(e.log.empty());
  // The log still holds the first transfer, so the paths are checked rather than the number of
  // requests.
  for (const auto& request : svc.requests())
    EXPECT_TRUE(request["path"] != "/late.bin" && request["path"] != "/unused") << request.dump();
}

// The signature's trusted comment ties the file to a version when it names one in
// the release tool's form; the service's answer alone cannot.
TEST(Download, ChecksTheVersionTheSignatureNames) {
  const auto& svc = fixture::service();
  // Only a comment made of the shell's package name and a version, with or without a leading `v`,
  // makes a claim. Another program's name, a word such as `nightly` or other text makes none and
  // is accepted. A claim must match exactly: 1.0.9-beta is refused for 1.0.9.
  const struct {
    const char* comment;
    std::string error;  // empty: accepted
  } cases[] = {
      {"vontaro-desktop 1.0.9", ""},
      {"vontaro-desktop v1.0.9", ""},
      {"release", ""},
      {"timestamp:1700000000\tfile:f.bin", ""},
      {"vontaro-desktop nightly", ""},
      {"other-program 1.0.7", ""},
      {"vontaro-desktop 1.0.7", "the signature is for version 1.0.7, the service offered 1.0.9"},
      {"vontaro-desktop 1.0.9-beta", "the signature is for version 1.0.9-beta, the service offered 1.0.9"},
  };
  for (const auto& c : cases) {
    auto r = publish("named.bin", 1000, false);
    // Replaces the signature from `publish` with one over the same file that carries the row's
    // comment.
    r.update.signature = fixture::sign(svc.key, svc.root / "named.bin", false, c.comment);
    svc.set_routes({{"/named.bin", {{"file", "named.bin"}}}});
    Events e;
    auto got = download(r, e);
    EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.comment;
  }
}

TEST(Http, ReadsOnlyAPlainDecimalContentLength) {
  EXPECT_EQ(update::parse_content_length(" 1234 "), 1234u);
  EXPECT_EQ(update::parse_content_length("0"), 0u);
  // The largest 64-bit value still parses; one more, in the list below, is refused instead of
  // wrapping round to 0. Text after the digits spoils the whole value, so `12a` is not read as 12.
  EXPECT_EQ(update::parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+12", "-1", "12a", "1 2", "0x10", "1e3", "18446744073709551616"})
    EXPECT_EQ(update::parse_content_length(bad), std::nullopt) << bad;
}

}  // namespace

// A service that accepts the request and then sends nothing more fails the stage
// after the stall limit, whether it stalls before the body or in its middle (there
// a few seconds later: the transport judges the rate over its last few seconds).
TEST(Download, GivesUpOnAServiceThatStalls) {
  // The names of the unnamed namespace closed above remain visible to the end of the file, so
  // `publish`, `Events` and `download` can still be used here.
  const auto& svc = fixture::service();
  auto r = publish("stalled.bin", 300'000, false);
  r.updater.settings.stall_seconds = 1;
  // The two prefixes tell whether the answer had begun. In the second row the bytes that came
  // before the stall must have been handed on in full, so the count is exact.
  const struct {
    int stall_after;
    std::string begins;
    std::uint64_t received;
  } cases[] = {
      {0, "error sending request for url (", 0},
      {100'000, "error reading the response body from url (", 100'000},
  };
  for (const auto& c : cases) {
    svc.set_routes({{"/stalled.bin", {{"file", "stalled.bin"}, {"stall_after", c.stall_after}}}});
    Events e;
    auto got = download(r, e);
    ASSERT_FALSE(got) << c.stall_after;
    EXPECT_TRUE(got.error().starts_with(c.begins + r.update.url + "): ")) << got.error();
    EXPECT_NE(got.error().find("too slow"), std::string::npos) << got.error();
    EXPECT_EQ(e.bytes, c.received);
    EXPECT_TRUE(std::ranges::find(e.log, "end") == e.log.end());
  }

  // The check follows the same stall rule as the download, with a client of its own.
  auto checker = update::create(svc.settings("/check")).value();
  checker.settings.stall_seconds = 1;
  svc.set_routes({{"/check", {{"body", R"({"version":"1.0.9"})"}, {"stall_after", 0}}}});
  auto checked = update::check(checker, {});
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("error sending request for url (")) << checked.error();
  EXPECT_NE(checked.error().find("too slow"), std::string::npos) << checked.error();
}

// A service that trickles its answer never stalls, but the check as a whole has a
// deadline; the download, which may be large and slow, keeps only the stall rule.
TEST(Download, TheCheckHasADeadlineAndTheDownloadNone) {
  const auto& svc = fixture::service();
  auto checker = update::create(svc.settings("/check")).value();
  checker.settings.stall_seconds = 1;
  checker.settings.check_seconds = 2;
  // JSON allows leading spaces, so the padding makes the answer slow without making it invalid.
  // Bytes keep arriving often enough for the stall rule of 1 s, so the 2 s deadline is what ends
  // the check.
  svc.set_routes({{"/check", {{"body", std::string(200, ' ') + R"({"version":"1.0.9"})"}, {"trickle", 0.25}}}});
  auto checked = update::check(checker, {});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "error reading the response body from url (" + svc.url("/check") +
                                 "): the answer took longer than 2 s");

  auto r = publish("trickled.bin", 12, false);
  r.updater.settings.stall_seconds = 1;
  // Set low on purpose: if the download obeyed the check's deadline, it would fail here.
  r.updater.settings.check_seconds = 1;
  svc.set_routes({{"/trickled.bin", {{"file", "trickled.bin"}, {"trickle", 0.25}}}});
  Events e;
  auto got = download(r, e);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(e.bytes, 12u);
}
