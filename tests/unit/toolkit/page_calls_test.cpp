/*
 * Checks how a page's call is parsed, allowed or refused, and joined with bytes that were sent
 * ahead of it. Most tests drive accept_call through send or send_in, which wrap a path and a text
 * as one request and return either the call to dispatch or the reply given instead. Chunk requests
 * gather in an Uploads object under an id, and a later bytes request with that id claims them, so
 * the order of sends within a test matters. Time is passed in as a value, so idle limits are
 * tested without waiting.
 */
#include "toolkit/page_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

using toolkit::accept_call;
using toolkit::BodySource;
using toolkit::CallerPage;
using toolkit::CallRequest;
using toolkit::Uploads;

// A status of 0 means that no answer has come.
struct Reply {
  int status = 0;
  std::string body;
};

// A responder whose one reply lands in `out`.
toolkit::Responder recording(Reply& out) {
  // The responder keeps a reference, so the Reply has to outlive it.
  return toolkit::Responder([&out](int status, std::string body) { out = Reply{status, std::move(body)}; });
}

// A body handed over in pieces of at most `piece` bytes; `length` says whether the
// transport tells its size up front.
BodySource body(std::string text, bool known_length = true, std::size_t piece = 7) {
  // Text and offset are shared, so copies of the reader carry on from one position and the data
  // outlives this function.
  auto data = std::make_shared<std::string>(std::move(text));
  auto offset = std::make_shared<std::size_t>(0);
  BodySource source;
  if (known_length) source.length = data->size();
  source.read = [data, offset, piece](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
    // The smallest of the three limits wins: ten bytes in pieces of 7 come as 7, then 3, and then
    // 0 for the end.
    const std::size_t n = std::min({size, piece, data->size() - *offset});
    std::memcpy(buffer, data->data() + *offset, n);
    *offset += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  return source;
}

const CallerPage app_page{false, "http://127.0.0.1:8000"};
// Only the port differs from app_page, which is enough to make it another origin.
const CallerPage foreign_page{false, "http://127.0.0.1:8001"};

// Allows one command from one window, and only if the calling page, the top page and every frame
// between them are local or of the application's origin. The refusal text names the command, so a
// test can tell a refusal from other errors.
toolkit::AppDelegate policy() {
  toolkit::AppDelegate delegate;
  delegate.access.may_call = [](std::string_view command, std::string_view window, const CallerPage& page,
                                 const CallerPage& top, std::span<const CallerPage> ancestors) {
    auto trusted = [](const CallerPage& p) { return p.local || p.origin == "http://127.0.0.1:8000"; };
    return command == "save_download_bytes" && window == "main" && trusted(page) && trusted(top) &&
           std::all_of(ancestors.begin(), ancestors.end(), trusted);
  };
  delegate.access.refusal_text = [](std::string_view command) { return "refused " + std::string(command); };
  return delegate;
}

// Sends one request and gives its reply, or the call to dispatch.
struct Outcome {
  std::optional<toolkit::InvokeCall> call;
  Reply reply;
};
// The default time is the clock's epoch, so sends without a time all happen at the same instant
// and none counts as idle.
Outcome send_in(const toolkit::AppDelegate& delegate, Uploads& uploads, const std::string& path, std::string text,
                const CallerPage& page = app_page, const std::string& window = "main", const CallerPage& top = app_page,
                Uploads::Clock::time_point now = Uploads::Clock::time_point{}) {
  Outcome out;
  toolkit::Responder responder = recording(out.reply);
  BodySource source = body(std::move(text));
  // The ancestors are left empty here; the refusal test builds its requests itself in order to
  // fill them.
  out.call = accept_call(delegate, uploads, CallRequest{"POST", path, window, page, top}, source, responder, now);
  return out;
}
Outcome send(Uploads& uploads, const std::string& path, std::string text, const CallerPage& page = app_page,
             const std::string& window = "main", const CallerPage& top = app_page,
             Uploads::Clock::time_point now = Uploads::Clock::time_point{}) {
  return send_in(policy(), uploads, path, std::move(text), page, window, top, now);
}

// Adds quotes but escapes nothing, so it suits only texts without quotes, backslashes or control
// characters.
std::string json_error(const std::string& text) { return "\"" + text + "\""; }

// The bytes a call gathered in memory, as text; "(none)" for any other form.
std::string bytes_in_memory(const std::optional<toolkit::InvokeCall>& call) {
  const auto* apart = call ? std::get_if<toolkit::ArgumentsWithBytes>(&call->arguments) : nullptr;
  const auto* memory = apart ? std::get_if<std::vector<unsigned char>>(&apart->bytes) : nullptr;
  return memory ? std::string(memory->begin(), memory->end()) : "(none)";
}

// The hidden file a call's bytes arrived into, or nothing.
platform::HiddenFile* bytes_file(std::optional<toolkit::InvokeCall>& call) {
  // The pointer leads into the call itself, so it is good only while that call lives and keeps its
  // arguments.
  auto* apart = call ? std::get_if<toolkit::ArgumentsWithBytes>(&call->arguments) : nullptr;
  return apart ? std::get_if<platform::HiddenFile>(&apart->bytes) : nullptr;
}

}  // namespace

TEST(CallPath, Grammar) {
  struct Case {
    const char* path;
    bool ok;
    toolkit::CallKind kind;
    const char* command;
    std::size_t total;
  };
  // 18446744073709551615 is 2^64 - 1, the largest total that fits, and one more is malformed, not
  // wrapped round. In a%20b%2 the full escape becomes a space while the cut one stays as written.
  // Signs, empty parts and extra parts are refused.
  const Case cases[] = {
      {"/json/open_external_url", true, toolkit::CallKind::json, "open_external_url", 0},
      {"/raw/save_download_bytes", true, toolkit::CallKind::raw, "save_download_bytes", 0},
      {"/bytes/save_download_bytes/id-1", true, toolkit::CallKind::bytes, "save_download_bytes", 0},
      {"/chunk/save_download_bytes/id-1/4096", true, toolkit::CallKind::chunk, "save_download_bytes", 4096},
      {"/json/a%20b%2", true, toolkit::CallKind::json, "a b%2", 0},
      {"/chunk/save_download_bytes/x/18446744073709551615", true, toolkit::CallKind::chunk, "save_download_bytes",
       18446744073709551615u},
      {"/chunk/save_download_bytes/x/18446744073709551616", false, {}, "", 0},  // overflows
      {"/chunk/save_download_bytes/x/-1", false, {}, "", 0},
      {"/chunk/save_download_bytes/x/+1", false, {}, "", 0},
      {"/chunk/save_download_bytes/x/", false, {}, "", 0},
      {"/chunk/save_download_bytes/x/1/2", false, {}, "", 0},
      {"/chunk/save_download_bytes//1", false, {}, "", 0},
      {"/json/", false, {}, "", 0},
      {"/json", false, {}, "", 0},
      {"/other/open_external_url", false, {}, "", 0},
      {"json/open_external_url", false, {}, "", 0},
      {"", false, {}, "", 0},
  };
  for (const Case& c : cases) {
    auto parsed = toolkit::parse_call_path(c.path);
    // An ASSERT, because the lines below read either the error or the parsed value, and only one
    // of them exists.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_EQ(parsed.error(), "malformed page call");
      continue;
    }
    EXPECT_EQ(parsed->kind, c.kind) << c.path;
    EXPECT_EQ(parsed->command, c.command) << c.path;
    EXPECT_EQ(parsed->total, c.total) << c.path;
  }
}

// The page namespace names the calling frame in the query; nothing else names one.
TEST(CallPath, CallingFrame) {
  // A frame is found only when it is the sole parameter, spelled exactly so and made of digits; a
  // fragment behind it does no harm. 17179869186 lies above 2^32, so it shows that the number is
  // kept in 64 bits.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"kwb-ipc://localhost/json/open_external_url?frame=17179869186", 17179869186u},
      {"kwb-ipc://localhost/chunk/save_download_bytes/f7-a/4?frame=7", 7u},
      {"kwb-ipc://localhost/json/x?frame=18446744073709551615#part", 18446744073709551615u},
      {"kwb-ipc://localhost/json/x?frame=18446744073709551616", std::nullopt},  // overflows
      {"kwb-ipc://localhost/json/x", std::nullopt},
      {"kwb-ipc://localhost/json/x?frame=", std::nullopt},
      {"kwb-ipc://localhost/json/x?frame=-1", std::nullopt},
      {"kwb-ipc://localhost/json/x?frame=7&frame=8", std::nullopt},
      {"kwb-ipc://localhost/json/x?other=1&frame=7", std::nullopt},
      {"kwb-ipc://localhost/json/x?Frame=7", std::nullopt},
  };
  for (const auto& [address, frame] : cases) EXPECT_EQ(toolkit::calling_frame(address), frame) << address;
}

TEST(PageCalls, RefusedBeforeAnythingIsRead) {
  Uploads uploads;
  const std::string chunk = "/chunk/save_download_bytes/a/4";
  // Each row makes a single party foreign (caller, top page or ancestor), so a check that skipped
  // one of them would let its row through.
  const CallRequest refused[] = {
      {"POST", chunk, "main", foreign_page, app_page, {}},          // a foreign frame in the application
      {"POST", chunk, "main", app_page, foreign_page, {}},          // the application framed by a foreign page
      {"POST", chunk, "main", app_page, app_page, {foreign_page}},  // ... by a foreign frame of the application
  };
  for (const CallRequest& request : refused) {
    Reply reply;
    toolkit::Responder responder = recording(reply);
    BodySource source = body("abcd");
    EXPECT_FALSE(accept_call(policy(), uploads, request, source, responder));
    EXPECT_EQ(reply.body, json_error("refused save_download_bytes"));
  }
  auto wrong_window = send(uploads, "/json/save_download_bytes", "{}", app_page, "splash");
  EXPECT_EQ(wrong_window.reply.body, json_error("refused save_download_bytes"));
  // The requests were chunks that would otherwise open an upload, so a count of zero shows that
  // nothing was kept.
  EXPECT_EQ(uploads.open(), 0u);
}

TEST(PageCalls, ChunksGatherIntoTheCallsBytes) {
  Uploads uploads;
  // Both chunks announce the whole size, 10, not their own 5. They are joined in order of arrival,
  // and each is answered with null.
  EXPECT_EQ(send(uploads, "/chunk/save_download_bytes/u1/10", "01234").reply.body, "null");
  EXPECT_EQ(send(uploads, "/chunk/save_download_bytes/u1/10", "56789").reply.body, "null");
  auto out = send(uploads, "/bytes/save_download_bytes/u1", R"({"filename":"a.txt"})");
  ASSERT_TRUE(out.call);
  const auto* apart = std::get_if<toolkit::ArgumentsWithBytes>(&out.call->arguments);
  ASSERT_TRUE(apart);
  EXPECT_EQ(apart->json, R"({"filename":"a.txt"})");
  EXPECT_EQ(bytes_in_memory(out.call), "0123456789");
  // The claim takes the upload out of the table, so its id and its share are free again.
  EXPECT_EQ(uploads.open(), 0u);
}

// A folder of its own for a test's hidden files, removed with it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    // The clock's tick count sets the folders of different tests apart.
    path = std::filesystem::temp_directory_path() /
           ("kwb-uploads-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
    return names;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

toolkit::AppDelegate writing_into(const std::filesystem::path& folder) {
  toolkit::AppDelegate delegate = policy();
  // The three results steer the upload: no value keeps the bytes in memory, an error rejects the
  // chunk with its text, and a folder sends them to a file there, with the given prefix for write
  // errors.
  delegate.uploads.folder_for = [folder](std::string_view command) -> toolkit::Result<std::optional<toolkit::UploadFolder>> {
    if (command != "save_download_bytes") return std::nullopt;
    if (folder.empty()) return std::unexpected(std::string("no folder"));
    return toolkit::UploadFolder{folder, "write failed: "};
  };
  return delegate;
}

// A save's bytes go into a hidden file of the named folder as they come, never
// whole into memory; the whole file goes to the call.
TEST(PageCalls, SaveUploadsArriveInAHiddenFile) {
  // Declared before the uploads and the call, so it is destroyed after them: their hidden files
  // are closed and gone before the folder is removed.
  TempFolder folder;
  const toolkit::AppDelegate delegate = writing_into(folder.path);
  Uploads uploads;
  EXPECT_EQ(send_in(delegate, uploads, "/chunk/save_download_bytes/u1/10", "01234").reply.body, "null");
  const auto files = folder.files();
  // An ASSERT, since the next line reads the first entry.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with(".vontaro-download-")) << files[0];
#ifndef _WIN32  // Windows: the shell holds the file for itself while it fills it
  EXPECT_EQ(folder.read(files[0]), "01234");
#endif
  EXPECT_EQ(send_in(delegate, uploads, "/chunk/save_download_bytes/u1/10", "56789").reply.body, "null");

  auto out = send_in(delegate, uploads, "/bytes/save_download_bytes/u1", R"({"filename":"a.txt"})");
  platform::HiddenFile* file = bytes_file(out.call);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);
  // After let_go the file no longer goes away with the call; it stays in the folder under the name
  // returned, where it can be read.
  auto name = file->let_go();
  ASSERT_TRUE(name);
  EXPECT_EQ(folder.read(*name), "0123456789");

  // Another command's bytes stay in memory.
  send_in(delegate, uploads, "/chunk/open_external_url/m/4", "abcd");
  // The one file is the one let go above, so the chunk for the other command made none. That
  // command may not call at all under this policy, so its chunk is refused first.
  EXPECT_EQ(folder.files().size(), 1u);
}

// However an upload ends without its call taking the file, the file goes with it.
TEST(PageCalls, AnUploadsHiddenFileLeavesWithIt) {
  TempFolder folder;
  const toolkit::AppDelegate delegate = writing_into(folder.path);
  const auto start = Uploads::Clock::time_point{};
  struct Case {
    const char* what;
    std::function<void(Uploads&)> end;
  };
  // Every row begins with upload x holding 4 of 6 bytes, sent at the start time. The overrun row
  // brings it to 8, and the row with another total announces 7 in place of 6; both end the upload,
  // not just the chunk.
  const Case cases[] = {
      {"chunks that overrun", [&](Uploads& u) { send_in(delegate, u, "/chunk/save_download_bytes/x/6", "abcd"); }},
      {"another total", [&](Uploads& u) { send_in(delegate, u, "/chunk/save_download_bytes/x/7", "ab"); }},
      {"the document goes", [](Uploads& u) { u.forget_window("main"); }},
      {"a call before the bytes are whole", [&](Uploads& u) { send_in(delegate, u, "/bytes/save_download_bytes/x", "{}"); }},
      {"a call whose command drops it", [&](Uploads& u) {
         send_in(delegate, u, "/chunk/save_download_bytes/x/6", "ef");
         // The two bytes above complete the six, so the call really owns the file; it goes when
         // out leaves this scope unclaimed.
         auto out = send_in(delegate, u, "/bytes/save_download_bytes/x", "{}");
         EXPECT_TRUE(bytes_file(out.call));
       }},
      {"idle while another arrives", [&](Uploads& u) {
         // One second past the limit, the arrival of y sweeps x away. Then y, whole with its 4
         // bytes, is claimed and its outcome dropped at once, so the folder must end up empty.
         send_in(delegate, u, "/chunk/save_download_bytes/y/4", "abcd", app_page, "main", app_page,
                 start + toolkit::upload_idle_limit + std::chrono::seconds(1));
         send_in(delegate, u, "/bytes/save_download_bytes/y", "{}");
       }},
  };
  for (const Case& c : cases) {
    Uploads uploads;
    EXPECT_EQ(send_in(delegate, uploads, "/chunk/save_download_bytes/x/6", "abcd", app_page, "main", app_page, start)
                  .reply.body,
              "null")
        << c.what;
    c.end(uploads);
    EXPECT_EQ(folder.files(), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(uploads.open(), 0u) << c.what;
  }
  {  // an upload still open when the shell ends
    Uploads uploads;
    send_in(delegate, uploads, "/chunk/save_download_bytes/z/6", "abcd");
  }
  // The block above destroyed the Uploads object, and that alone must have removed the file.
  EXPECT_EQ(folder.files(), std::vector<std::string>{});
}

TEST(PageCalls, AFolderOrWriteFailureRejectsTheChunk) {
  Uploads uploads;
  // An empty path makes writing_into answer with an error, which reaches the page as it is,
  // without the write prefix.
  EXPECT_EQ(send_in(writing_into({}), uploads, "/chunk/save_download_bytes/x/6", "abcd").reply.body,
            json_error("no folder"));
  TempFolder folder;
  // This folder is never created, so opening a file in it fails and the error carries the
  // delegate's prefix.
  const auto missing = folder.path / "gone";
  const std::string body = send_in(writing_into(missing), uploads, "/chunk/save_download_bytes/x/6", "abcd").reply.body;
  EXPECT_TRUE(body.starts_with("\"write failed: ")) << body;
  EXPECT_EQ(uploads.open(), 0u);
#ifndef _WIN32
  // A write the system refuses (here the file size limit) fails the upload and leaves nothing.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // Three bytes cannot hold the 4-byte chunk. Only the soft limit is lowered, so the old value can
  // be put back later without special rights.
  small.rlim_cur = 3;
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an ordinary error
  // that the upload can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string refused =
      send_in(writing_into(folder.path), uploads, "/chunk/save_download_bytes/x/6", "abcd").reply.body;
  // Limit and handler hold for the whole process, so both are restored before anything is checked
  // or another file written.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(refused.starts_with("\"write failed: File too large")) << refused;
  EXPECT_EQ(folder.files(), std::vector<std::string>{});
  EXPECT_EQ(uploads.open(), 0u);
#endif
}

// Each hostile request is answered with an error and holds nothing; a normal call
// after it still goes through.
TEST(PageCalls, HostileUploadsAreRejected) {
  const std::string limit = std::to_string(toolkit::max_call_bytes);
  struct Case {
    const char* what;
    std::vector<std::string> chunk_paths;  // each sent with a 4-byte body
    std::string error;
  };
  // With 4-byte bodies, two chunks towards a total of 6 make 8 and overrun it, while two towards 8
  // and 9 disagree although neither is too long. Totals that do not parse are stopped earlier, as
  // malformed paths.
  const Case cases[] = {
      {"a total beyond the ceiling", {"/chunk/save_download_bytes/x/9999999999999"},
       "the call's bytes exceed the limit of " + limit + " bytes"},
      {"one byte beyond the ceiling", {"/chunk/save_download_bytes/x/" + std::to_string(toolkit::max_call_bytes + 1)},
       "the call's bytes exceed the limit of " + limit + " bytes"},
      {"a zero total", {"/chunk/save_download_bytes/x/0"}, "the call's bytes announce no size"},
      {"a negative total", {"/chunk/save_download_bytes/x/-5"}, "malformed page call"},
      {"overflowing digits", {"/chunk/save_download_bytes/x/99999999999999999999999"}, "malformed page call"},
      {"chunks that overrun the total", {"/chunk/save_download_bytes/x/6", "/chunk/save_download_bytes/x/6"},
       "the call's bytes overrun their announced size"},
      {"chunks that change the total", {"/chunk/save_download_bytes/x/8", "/chunk/save_download_bytes/x/9"},
       "the call's chunks announce different sizes"},
  };
  for (const Case& c : cases) {
    Uploads uploads;
    Reply last;
    // Only the last reply is compared; the chunks before it merely prepare the state.
    for (const std::string& path : c.chunk_paths) last = send(uploads, path, "abcd").reply;
    EXPECT_EQ(last.body, json_error(c.error)) << c.what;
    EXPECT_EQ(uploads.open(), 0u) << c.what;
    EXPECT_TRUE(send(uploads, "/json/save_download_bytes", "{}").call) << c.what;
  }
}

TEST(PageCalls, BytesThatNeverArriveRejectTheCall) {
  Uploads uploads;
  send(uploads, "/chunk/save_download_bytes/x/8", "abcd");
  // Only 4 of the 8 announced bytes came. The call fails at once instead of waiting for the rest,
  // and the upload is dropped with it. An id that was never used gets the same error.
  auto short_call = send(uploads, "/bytes/save_download_bytes/x", "{}");
  EXPECT_FALSE(short_call.call);
  EXPECT_EQ(short_call.reply.body, json_error("the call's bytes did not arrive"));
  EXPECT_EQ(uploads.open(), 0u);
  EXPECT_EQ(send(uploads, "/bytes/save_download_bytes/never-sent", "{}").reply.body,
            json_error("the call's bytes did not arrive"));
}

// An id names an upload only together with its window and origin.
TEST(PageCalls, UploadsNeverMeetAcrossPages) {
  Uploads uploads;
  const CallerPage local{true, "kwb://localhost"};
  send(uploads, "/chunk/save_download_bytes/same/4", "AAAA", app_page);
  send(uploads, "/chunk/save_download_bytes/same/4", "BBBB", local);
  EXPECT_EQ(uploads.open(), 2u);
  // Claimed in the reverse order of sending, so a lookup that ignored the origin would hand over
  // the wrong bytes.
  auto from_local = send(uploads, "/bytes/save_download_bytes/same", "{}", local);
  EXPECT_EQ(bytes_in_memory(from_local.call), "BBBB");
  auto from_app = send(uploads, "/bytes/save_download_bytes/same", "{}", app_page);
  EXPECT_EQ(bytes_in_memory(from_app.call), "AAAA");
}

TEST(PageCalls, APageHoldsBoundedUploads) {
  Uploads uploads;
  // Each upload gets 4 of its 8 bytes and so stays open, which fills the page's count.
  for (std::size_t i = 0; i < toolkit::max_open_uploads_per_page; ++i)
    EXPECT_EQ(send(uploads, "/chunk/save_download_bytes/u" + std::to_string(i) + "/8", "abcd").reply.body, "null");
  EXPECT_EQ(send(uploads, "/chunk/save_download_bytes/one-more/8", "abcd").reply.body,
            json_error("too many calls with bytes at once"));
  // Another page is not held up by this one.
  const CallerPage local{true, "kwb://localhost"};
  EXPECT_EQ(send(uploads, "/chunk/save_download_bytes/u0/8", "abcd", local).reply.body, "null");

  // Announced totals count against one budget for all pages even before their bytes
  // come: another page gets only what is left.
  Uploads fresh;
  // One more than half, so that two such uploads never fit together: with a budget of 100 this is
  // 51, a second 51 would make 102, and 49 are left for c.
  const std::size_t half = toolkit::max_upload_budget / 2 + 1;
  const std::string budget = std::to_string(toolkit::max_upload_budget);
  const std::string full = "the calls with bytes under way already hold " + std::to_string(half) + " of " + budget + " bytes";
  // Only 4 bytes arrive, yet the whole announced size is charged, as the next refusal shows by
  // naming half as held.
  EXPECT_EQ(send(fresh, "/chunk/save_download_bytes/a/" + std::to_string(half), "abcd").reply.body, "null");
  EXPECT_EQ(send(fresh, "/chunk/save_download_bytes/b/" + std::to_string(half), "abcd").reply.body, json_error(full));
  EXPECT_EQ(send(fresh, "/chunk/save_download_bytes/b/" + std::to_string(half), "abcd", local).reply.body,
            json_error(full));
  // What is left can be used, and a claimed upload gives its share back.
  EXPECT_EQ(send(fresh, "/chunk/save_download_bytes/c/" + std::to_string(toolkit::max_upload_budget - half), "ab", local)
                .reply.body,
            "null");
  // Upload a was sent from this window; once it is dropped its half is free, and b, refused
  // before, now fits.
  fresh.forget_window("main");
  EXPECT_EQ(send(fresh, "/chunk/save_download_bytes/b/" + std::to_string(half), "abcd").reply.body, "null");
}

TEST(PageCalls, IdleAndOrphanedUploadsAreDropped) {
  Uploads uploads;
  const auto start = Uploads::Clock::time_point{};
  send(uploads, "/chunk/save_download_bytes/idle/8", "abcd", app_page, "main", app_page, start);
  // Another upload arriving after the idle limit sweeps the stalled one away.
  send(uploads, "/chunk/save_download_bytes/fresh/8", "abcd", app_page, "main", app_page,
       start + toolkit::upload_idle_limit + std::chrono::seconds(1));
  // Both uploads are equally incomplete, so the one that remains is fresh and only age made the
  // difference.
  EXPECT_EQ(uploads.open(), 1u);
  uploads.forget_window("main");
  EXPECT_EQ(uploads.open(), 0u);
}

// A frame's document goes: its window's uploads named for that frame go, from any
// origin, and nothing else does ("f71-" is another frame than "f7-").
TEST(PageCalls, AFramesUploadsGoWithItsDocument) {
  Uploads uploads;
  const CallerPage local{true, "kwb://localhost"};
  // These four fill the application page's count, which is why f9-g is refused below. The two sent
  // by the local page count for that page, so six are open in all.
  for (const char* id : {"f7-a", "f7-b", "f71-c", "f8-d"})
    ASSERT_EQ(send(uploads, std::string("/chunk/save_download_bytes/") + id + "/8", "abcd").reply.body, "null");
  for (const char* id : {"f7-e", "7-f"})
    ASSERT_EQ(send(uploads, std::string("/chunk/save_download_bytes/") + id + "/8", "abcd", local).reply.body, "null");
  const std::string fifth = "/chunk/save_download_bytes/f9-g/8";
  EXPECT_EQ(send(uploads, fifth, "abcd").reply.body, json_error("too many calls with bytes at once"));

  // The window must match as well as the frame, so the same frame number in another window removes
  // nothing.
  uploads.forget_frame("other", 7);
  EXPECT_EQ(uploads.open(), 6u);
  uploads.forget_frame("main", 7);
  // f7-a, f7-b and f7-e are gone; f71-c, f8-d and 7-f remain, the last because its id lacks the
  // leading f.
  EXPECT_EQ(uploads.open(), 3u);
  // The page is down to two uploads, so the id refused before now has room.
  EXPECT_EQ(send(uploads, fifth, "abcd").reply.body, "null");
  EXPECT_EQ(send(uploads, "/chunk/save_download_bytes/f71-c/8", "efgh").reply.body, "null");
  // The spared upload kept its first 4 bytes and took 4 more, which makes the 8 it announced.
  EXPECT_EQ(bytes_in_memory(send(uploads, "/bytes/save_download_bytes/f71-c", "{}").call).size(), 8u);
}

TEST(PageCalls, BodiesBeyondTheCeilingAreRefusedUnread) {
  Uploads uploads;
  Reply reply;
  toolkit::Responder responder = recording(reply);
  BodySource huge;
  huge.length = toolkit::max_call_bytes + 1;
  // The announced length alone must decide; if the body is read after all, the test fails here.
  huge.read = [](unsigned char*, std::size_t) -> std::ptrdiff_t {
    ADD_FAILURE() << "an oversized body was read";
    return -1;
  };
  const toolkit::AppDelegate delegate = policy();
  auto call = accept_call(delegate, uploads, CallRequest{"POST", "/json/save_download_bytes", "main", app_page, app_page},
                          huge, responder);
  EXPECT_FALSE(call);
  EXPECT_EQ(reply.body, json_error("the call's bytes exceed the limit of " + std::to_string(toolkit::max_call_bytes) +
                                   " bytes"));
}

TEST(PageCalls, ResponderAnswersOnce) {
  Reply reply;
  {
    toolkit::Responder responder = recording(reply);
    responder.resolve("1");
    // The first answer stands, and this later one changes neither status nor body.
    responder.reject("late");
  }
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "1");
  {
    // Destroyed without an answer, a responder sends an error itself, so a page is not left
    // waiting for a reply.
    toolkit::Responder dropped = recording(reply);
  }
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, json_error("the command ended without a reply"));
}

TEST(PageCalls, TopLevelAddresses) {
  EXPECT_TRUE(toolkit::page_of_address("kwb://localhost/offline.html").local);
  EXPECT_EQ(toolkit::page_of_address("http://127.0.0.1:8000/app?x=1").origin, "http://127.0.0.1:8000");
  // The host must match in full, not just begin with localhost. Addresses without an origin of
  // their own, such as about:blank or an empty one, give the text null.
  EXPECT_FALSE(toolkit::page_of_address("kwb://localhost.evil/x").local);
  EXPECT_EQ(toolkit::page_of_address("about:blank").origin, "null");
  EXPECT_EQ(toolkit::page_of_address("").origin, "null");
  EXPECT_TRUE(toolkit::page_of_origin("kwb://localhost").local);
  EXPECT_EQ(toolkit::page_of_origin("").origin, "null");
}
