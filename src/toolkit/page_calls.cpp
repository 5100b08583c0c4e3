/*
 * Turns a transport's request into a call ready to dispatch, or answers it on the spot.
 * accept_call parses the path, asks the delegate whether the page may call, and then either stores
 * a chunk in Uploads or builds an InvokeCall from the body. A large "bytes" argument takes several
 * requests: chunks gather under a key of window, origin and id, and the later bytes call claims
 * them under that same key. Uploads has no lock of its own, and idle entries are cleared out when
 * another chunk arrives. Failures travel as error texts that accept_call passes to the responder.
 */
#include "toolkit/page_calls.h"

#include <algorithm>
#include <limits>
#include <new>
#include <span>

#include "platform/platform.h"
#include "url/percent_encode.h"

namespace toolkit {
namespace {

const std::string malformed = "malformed page call";

std::string percent_decode(std::string_view text) {
  std::string out;
  url::detail::append_percent_decoded(out, text);
  return out;
}

// Gives nothing for empty text, a sign, a space or a value that does not fit, so callers need no
// range check of their own against wrapping.
std::optional<std::size_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, since an unsigned overflow would wrap silently. With a 64-bit
    // size, 1844674407370955161 followed by 5 is exactly the maximum and passes; followed by 6 it
    // is refused.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Reads until the end or until more than `room` bytes would have arrived, handing
// each piece to `take` as it comes.
template <class Take>
Result<void> read_into(BodySource& body, std::size_t room, const std::string& overrun, Take&& take) {
  unsigned char buffer[64 * 1024];
  for (;;) {
    const std::ptrdiff_t n = body.read(buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) return std::unexpected(std::string("the call's body could not be read"));
    const auto count = static_cast<std::size_t>(n);
    // Checked before the piece is handed on, so `take` never receives more than `room` bytes in
    // total. Pieces taken earlier stay with the caller, which has to discard them on an error. A
    // body of exactly `room` bytes passes, because the next read returns 0.
    if (count > room) return std::unexpected(overrun);
    room -= count;
    if (auto taken = take(std::span<const unsigned char>(buffer, count)); !taken) return taken;
  }
}

std::string too_large() {
  return "the call's bytes exceed the limit of " + std::to_string(max_call_bytes) + " bytes";
}

}  // namespace

CallerPage page_of_origin(std::string_view origin) {
  // An empty origin becomes the opaque one, so it counts as a remote page and shares the "null"
  // spelling in upload keys.
  if (origin.empty()) origin = "null";
  return CallerPage{origin == local_origin(), std::string(origin)};
}

CallerPage page_of_address(std::string_view address) {
  // The internal origin is not one the URL Standard serialises (its scheme is not
  // special), so it is recognised by its prefix.
  const std::string local = local_origin() + "/";
  // The slash in the prefix ends the host: an address whose host merely begins with the same text
  // does not count as local. An address that cannot be parsed falls through to the origin "null".
  if (address.starts_with(local)) return CallerPage{true, local_origin()};
  auto parsed = url::parse(address);
  return CallerPage{false, parsed ? parsed->origin() : std::string("null")};
}

// Accepts the frame only as the sole content of the query: "?frame=7" and "?frame=7#top" give 7,
// while "?frame=7&x=1" gives nothing because "&" is not a digit.
std::optional<std::uint64_t> calling_frame(std::string_view address) {
  const std::size_t query = address.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view pair = address.substr(query + 1);
  pair = pair.substr(0, pair.find('#'));
  constexpr std::string_view key = "frame=";
  if (!pair.starts_with(key)) return std::nullopt;
  const auto id = decimal(pair.substr(key.size()));
  if (!id) return std::nullopt;
  return static_cast<std::uint64_t>(*id);
}

// Splits the raw path first and decodes the command afterwards, so an encoded slash inside a
// command does not add a part. "/chunk/save/f3-1/1000" gives the parts chunk, save, f3-1 and 1000.
// A trailing slash adds an empty part and fails the count.
Result<CallPath> parse_call_path(std::string_view path) {
  if (!path.starts_with('/')) return std::unexpected(malformed);
  path.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  CallPath out;
  std::size_t expected = 2;
  if (parts[0] == "json") out.kind = CallKind::json;
  else if (parts[0] == "raw") out.kind = CallKind::raw;
  else if (parts[0] == "chunk") out.kind = CallKind::chunk, expected = 4;
  else if (parts[0] == "bytes") out.kind = CallKind::bytes, expected = 3;
  else return std::unexpected(malformed);
  if (parts.size() != expected || parts[1].empty()) return std::unexpected(malformed);
  out.command = percent_decode(parts[1]);
  if (expected >= 3) {
    if (parts[2].empty() || parts[2].size() > 128) return std::unexpected(malformed);
    // The id is kept undecoded, so the chunks and the call that claims them must spell it
    // identically.
    out.upload_id = std::string(parts[2]);
  }
  if (out.kind == CallKind::chunk) {
    auto total = decimal(parts[3]);
    if (!total) return std::unexpected(malformed);
    out.total = *total;
  }
  return out;
}

namespace {

// The body straight into the container its reader keeps, so it is held once.
template <class Bytes>
Result<Bytes> read_whole(BodySource& body, std::size_t limit) {
  // A declared length over the limit is refused before anything is allocated. read_into still
  // enforces the limit, for bodies with no length or more bytes than they declared.
  if (body.length && *body.length > limit) return std::unexpected(too_large());
  Bytes out;
  try {
    if (body.length) out.reserve(*body.length);
    auto append = [&](std::span<const unsigned char> piece) -> Result<void> {
      out.insert(out.end(), piece.begin(), piece.end());
      return {};
    };
    if (auto read = read_into(body, limit, too_large(), append); !read) return std::unexpected(read.error());
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("not enough memory for the call's body"));
  }
  return out;
}

}  // namespace

Result<std::vector<unsigned char>> read_body(BodySource& body, std::size_t limit) {
  return read_whole<std::vector<unsigned char>>(body, limit);
}

void Uploads::drop_idle(Clock::time_point now) {
  std::erase_if(uploads_, [&](const auto& item) { return now - item.second.last_progress > upload_idle_limit; });
}

// An upload that sat idle too long is dropped here even if this chunk was meant to continue it.
// The chunk then opens a new upload under the same id, which lacks the earlier bytes and so fails
// in claim unless they are sent again.
Result<void> Uploads::receive(const Key& key, std::size_t total, BodySource& body, Clock::time_point now,
                              const Target& target) {
  // Abandoned uploads go whenever another arrives: the shell keeps no timer.
  drop_idle(now);
  if (total == 0) return std::unexpected(std::string("the call's bytes announce no size"));
  if (total > max_call_bytes) return std::unexpected(too_large());

  auto it = uploads_.find(key);
  if (it == uploads_.end()) {
    std::size_t open = 0;
    std::size_t held = 0;
    for (const auto& [other, upload] : uploads_) {
      // Counts announced totals rather than bytes received, because start reserves the full size
      // at once. With 400 MiB already announced, a new upload of 112 MiB still fits the 512 MiB
      // budget and one of 113 MiB does not.
      held += upload.total;
      if (other.window_label == key.window_label && other.origin == key.origin) ++open;
    }
    if (open >= max_open_uploads_per_page) return std::unexpected(std::string("too many calls with bytes at once"));
    if (held + total > max_upload_budget)
      return std::unexpected("the calls with bytes under way already hold " + std::to_string(held) + " of " +
                             std::to_string(max_upload_budget) + " bytes");
    auto started = start(total, target, now);
    if (!started) return std::unexpected(started.error());
    // Inserted only once start has succeeded, so a failed start leaves no entry that would use up
    // a slot or budget.
    it = uploads_.emplace(key, std::move(*started)).first;
  } else if (it->second.total != total) {
    uploads_.erase(it);
    return std::unexpected(std::string("the call's chunks announce different sizes"));
  }

  Upload& upload = it->second;
  auto take = [&](std::span<const unsigned char> piece) -> Result<void> {
    if (auto* file = std::get_if<platform::HiddenFile>(&upload.bytes)) {
      if (const int error = file->append(piece))
        return std::unexpected(upload.write_failed + platform::describe_os_error(error));
    } else {
      auto& memory = std::get<std::vector<unsigned char>>(upload.bytes);
      memory.insert(memory.end(), piece.begin(), piece.end());
    }
    return {};
  };
  const std::string overrun = "the call's bytes overrun their announced size";
  // Cannot go below zero, since no chunk is stored past the total. With 60 of 100 bytes received
  // the room is 40, and a chunk declared as 41 bytes is refused before any of it is read.
  const std::size_t room = upload.total - upload.received();
  Result<void> read = (body.length && *body.length > room) ? Result<void>(std::unexpected(overrun))
                                                            : read_into(body, room, overrun, take);
  if (!read) {
    // The chunk may be partly stored, so the upload cannot be resumed and is dropped whole. This
    // ends the life of `upload`, which must not be used afterwards.
    uploads_.erase(it);  // a hidden file goes with it
    return read;
  }
  upload.last_progress = now;
  return {};
}

// Picks the storage once for the whole upload: an error from the target ends it, a folder means a
// hidden file, and no target or no folder means memory. Runs before any of the chunk's body is
// read.
Result<Uploads::Upload> Uploads::start(std::size_t total, const Target& target, Clock::time_point now) {
  Upload upload{total, {}, {}, now};
  auto folder = target ? target() : Result<std::optional<UploadFolder>>(std::nullopt);
  if (!folder) return std::unexpected(folder.error());
  if (*folder) {
    auto file = platform::HiddenFile::create((*folder)->folder);
    if (!file) return std::unexpected((*folder)->write_failed + platform::describe_os_error(file.error()));
    if (const int error = file->reserve(total))
      return std::unexpected((*folder)->write_failed + platform::describe_os_error(error));
    upload.bytes = std::move(*file);
    upload.write_failed = (*folder)->write_failed;
    return upload;
  }
  try {
    // A default UploadedBytes holds its first alternative, the vector, so this get cannot throw.
    // Changing the order of the variant would break it.
    std::get<std::vector<unsigned char>>(upload.bytes).reserve(total);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("not enough memory for the call's bytes"));
  }
  return upload;
}

std::size_t Uploads::Upload::received() const {
  if (const auto* file = std::get_if<platform::HiddenFile>(&bytes)) return file->size();
  return std::get<std::vector<unsigned char>>(bytes).size();
}

Result<UploadedBytes> Uploads::claim(const Key& key) {
  auto it = uploads_.find(key);
  if (it == uploads_.end()) return std::unexpected(std::string("the call's bytes did not arrive"));
  // Taken out of the map before the completeness check, so the id and its budget are free again
  // whether or not the claim succeeds.
  Upload upload = std::move(it->second);
  uploads_.erase(it);
  if (upload.received() != upload.total) return std::unexpected(std::string("the call's bytes did not arrive"));
  return std::move(upload.bytes);
}

void Uploads::forget_window(std::string_view window_label) {
  std::erase_if(uploads_, [&](const auto& item) { return item.first.window_label == window_label; });
}

std::optional<InvokeCall> accept_call(const AppDelegate& delegate, Uploads& uploads, const CallRequest& request,
                                      BodySource& body, Responder& responder, Uploads::Clock::time_point now) {
  if (request.method != "POST") {
    responder.reject("page calls are POST requests");
    return std::nullopt;
  }
  auto path = parse_call_path(request.path);
  if (!path) {
    responder.reject(path.error());
    return std::nullopt;
  }

  // The access decision comes before anything else looks at the call, chunks of a
  // coming call included: a refused page cannot even park bytes here.
  const PageAccess& access = delegate.access;
  // The path is parsed first because the decision needs the command name. A delegate without
  // may_call refuses every command.
  if (!access.may_call ||
      !access.may_call(path->command, request.window_label, request.page, request.top, request.ancestors)) {
    responder.reject(access.refusal_text ? access.refusal_text(path->command)
                                         : "command " + path->command + " not allowed");
    return std::nullopt;
  }

  // Window and origin come from the request's own fields and only the id from the path, so naming
  // another page's id does not reach its upload. Calls of kind json and raw have an empty id and
  // do not use the key.
  const Uploads::Key key{request.window_label, request.page.origin, path->upload_id};
  if (path->kind == CallKind::chunk) {
    // Called from receive only when a chunk opens a new upload, and before receive returns, which
    // is why capturing by reference is sound.
    const Uploads::Target target = [&]() -> Result<std::optional<UploadFolder>> {
      if (!delegate.uploads.folder_for) return std::nullopt;
      return delegate.uploads.folder_for(path->command);
    };
    if (auto received = uploads.receive(key, path->total, body, now, target); !received)
      responder.reject(received.error());
    else responder.resolve("null");
    return std::nullopt;
  }

  // Moves the command out of `path`; from here on only path->kind may be read. The key already
  // holds its own copy of the id.
  InvokeCall call{std::move(path->command), request.window_label, request.page, {}};
  if (path->kind == CallKind::raw) {
    auto read = read_body(body, max_call_bytes);
    if (!read) {
      responder.reject(read.error());
      return std::nullopt;
    }
    call.arguments = RawPayload{std::move(*read)};
    return call;
  }
  auto read = read_whole<std::string>(body, max_call_bytes);
  if (!read) {
    // The call has failed, so its chunks are dropped now instead of holding budget until they go
    // idle.
    if (path->kind == CallKind::bytes) (void)uploads.claim(key);
    responder.reject(read.error());
    return std::nullopt;
  }
  std::string json = read->empty() ? std::string("{}") : std::move(*read);
  if (path->kind != CallKind::bytes) {
    call.arguments = JsonArguments{std::move(json)};
    return call;
  }
  auto bytes = uploads.claim(key);
  if (!bytes) {
    responder.reject(bytes.error());
    return std::nullopt;
  }
  call.arguments = ArgumentsWithBytes{std::move(json), std::move(*bytes)};
  return call;
}

void Uploads::forget_frame(std::string_view window_label, std::uint64_t frame_id) {
  // The dash closes the number: frame 1 gives "f1-", which does not match an upload of frame 12
  // named "f12-...".
  const std::string prefix = "f" + std::to_string(frame_id) + "-";
  std::erase_if(uploads_, [&](const auto& item) {
    return item.first.window_label == window_label && item.first.id.starts_with(prefix);
  });
}

}  // namespace toolkit
