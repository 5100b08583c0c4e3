#pragma once
// The page-call protocol, apart from any webview: the path grammar of a call, the
// gathering of large "bytes" arguments that travel ahead of their call in chunks,
// the limits that keep a page from holding the shell's memory, and the access
// decision that comes before anything else reads a call. A backend's scheme
// handler only turns its request into a CallRequest and a BodySource.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "toolkit/app.h"

namespace toolkit {

// The largest "bytes" argument, and the largest body of any call. A page holds its
// own copy as a script array of at least 4 bytes an element, so half a gibibyte is
// already gigabytes in its process: beyond what a student's machine has to spare,
// and far beyond any file a page produces.
inline constexpr std::size_t max_call_bytes = std::size_t{512} * 1024 * 1024;
// Uploads one page (window and origin) may have open at a time; a page sends one
// after the other, so a handful leaves room for overlapping saves.
inline constexpr std::size_t max_open_uploads_per_page = 4;
// What all uploads of all pages together may announce: the largest single call. One
// save of the largest size always fits, and however many pages and windows send at
// once, the shell never holds more than that for them, in memory or in hidden files.
inline constexpr std::size_t max_upload_budget = max_call_bytes;
// An upload that has not moved for this long is abandoned: its page sends the
// next chunk as soon as the last one is answered.
inline constexpr std::chrono::seconds upload_idle_limit{60};

enum class CallKind {
  json,   // /json/<command>: the body is the argument object
  raw,    // /raw/<command>: the body is a raw byte payload
  chunk,  // /chunk/<command>/<id>/<total>: part of the "bytes" argument of a coming call
  bytes,  // /bytes/<command>/<id>: the other arguments; "bytes" are the chunks sent under <id>
};

struct CallPath {
  CallKind kind = CallKind::json;
  std::string command;  // percent-decoded
  std::string upload_id;
  std::size_t total = 0;  // chunk: the announced size of the whole "bytes" argument
};

// Parses the path of a page call ("/json/open_external_url", ...). A total is
// decimal digits only, and at most 20 of them.
Result<CallPath> parse_call_path(std::string_view path);

// A request body as the transport hands it over: read() fills the buffer and
// returns how much it wrote, 0 at the end and -1 on an error.
struct BodySource {
  std::optional<std::size_t> length;  // the bytes still to come, when the transport knows
  std::function<std::ptrdiff_t(unsigned char* buffer, std::size_t size)> read;
};

// Reads a whole body of at most `limit` bytes.
Result<std::vector<unsigned char>> read_body(BodySource& body, std::size_t limit);

// Uploads in progress, each belonging to the page that sent it: the call that
// takes it must come from the same window and origin with the same id, so two
// pages never meet in one upload.
class Uploads {
 public:
  using Clock = std::chrono::steady_clock;
  struct Key {
    std::string window_label;
    std::string origin;
    std::string id;
    auto operator<=>(const Key&) const = default;
  };

  // Where a new upload goes: its hidden file's folder, or nothing for memory.
  using Target = std::function<Result<std::optional<UploadFolder>>()>;
  // Adds one chunk. The first chunk of an id sets its total and reserves room for
  // it, in memory (the buffer the command will own) or in a hidden file of the
  // target's folder, and the bytes go straight there.
  Result<void> receive(const Key& key, std::size_t total, BodySource& body, Clock::time_point now,
                       const Target& target = {});
  // Hands over a complete upload: its bytes in memory, or the hidden file they were
  // written to. An incomplete one is dropped.
  Result<UploadedBytes> claim(const Key& key);
  // Drops the uploads of a window whose document goes away.
  void forget_window(std::string_view window_label);
  // Drops a window's uploads of a frame whose document goes: the page namespace
  // names its uploads "f<frame id>-...". Any origin's: a document that borrows
  // another frame's form loses only its own uploads.
  void forget_frame(std::string_view window_label, std::uint64_t frame_id);
  std::size_t open() const { return uploads_.size(); }

 private:
  struct Upload {
    std::size_t total = 0;
    UploadedBytes bytes;
    std::string write_failed;  // for a file
    Clock::time_point last_progress;
    std::size_t received() const;
  };
  static Result<Upload> start(std::size_t total, const Target& target, Clock::time_point now);
  void drop_idle(Clock::time_point now);
  std::map<Key, Upload> uploads_;
};

// What the transport knows of one request: the engine's word on the calling
// document and on the top-level document of its window, never the page's.
struct CallRequest {
  std::string method;
  std::string path;
  std::string window_label;
  CallerPage page;
  CallerPage top;
  // Documents that frame the calling one, as far as the backend learns them.
  std::vector<CallerPage> ancestors;
};

// The calling document's frame, which the page namespace names in the query of each
// call's address ("...?frame=<id>"); nothing for any other query.
std::optional<std::uint64_t> calling_frame(std::string_view address);

// The calling page as an engine names it: by the serialised origin of the calling
// document, or by the address of a top-level document.
CallerPage page_of_origin(std::string_view origin);
CallerPage page_of_address(std::string_view address);

// Takes one request through the protocol: the access decision first, then the
// path, the body and the uploads. Gives the call to dispatch; otherwise the
// request has been answered through `responder`.
std::optional<InvokeCall> accept_call(const AppDelegate& delegate, Uploads& uploads, const CallRequest& request,
                                      BodySource& body, Responder& responder,
                                      Uploads::Clock::time_point now = Uploads::Clock::now());

}  // namespace toolkit
