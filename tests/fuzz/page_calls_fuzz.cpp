// Fuzz target for the page-call protocol's own parts: the path grammar, and the
// gathering of chunks into uploads. The input is read as a sequence of requests from
// two windows with two origins each (chunks, claims, a window's document going away,
// time passing, paths); after each the uploads are held to their limits:
//   - a chunk announcing no size or more than the largest call is refused;
//   - an upload never takes in more than its announced total, a page never has more
//     than its open uploads, and all pages together never announce more than the
//     one budget;
//   - a claim succeeds exactly when every byte has come, hands over the bytes in the
//     order they were sent, in a buffer no larger than the total, and only once;
//   - the uploads of one page go into hidden files, and no file outlives its upload.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "toolkit/page_calls.h"

namespace {

using toolkit::Uploads;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

// What the requests so far say about an upload. `known` is false from a refusal on,
// which may or may not have dropped it; such an upload counts towards no limit.
struct Expected {
  std::size_t total = 0;
  std::size_t received = 0;
  Uploads::Clock::time_point last_progress;
  bool known = true;
};

std::uint8_t byte_at(const Uploads::Key& key, std::size_t offset) {
  return static_cast<std::uint8_t>(offset * 31 + key.id.size() * 7 + key.window_label.size() * 3 + key.origin.size());
}

// A body of `length` bytes of the upload from `offset` on, read in pieces of `piece`
// bytes, failing after `fail_after` bytes when that is set.
toolkit::BodySource body(const Uploads::Key& key, std::size_t offset, std::size_t length, bool length_known,
                         std::size_t piece, std::optional<std::size_t> fail_after) {
  toolkit::BodySource source;
  if (length_known) source.length = length;
  auto sent = std::make_shared<std::size_t>(0);
  source.read = [=](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
    if (fail_after && *sent >= *fail_after) return -1;
    const std::size_t n = std::min({size, piece, length - *sent});
    for (std::size_t i = 0; i < n; ++i) buffer[i] = byte_at(key, offset + *sent + i);
    *sent += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  return source;
}

void check_path(std::string_view path) {
  auto parsed = toolkit::parse_call_path(path);
  if (!parsed) return;
  if (!path.starts_with('/')) fail("a path without its leading slash accepted");
  if (parsed->command.empty()) fail("a call without a command accepted");
  const std::size_t slashes = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  const std::size_t want = parsed->kind == toolkit::CallKind::chunk ? 4 : parsed->kind == toolkit::CallKind::bytes ? 3 : 2;
  if (slashes != want) fail("a path with the wrong number of parts accepted");
  if (parsed->kind == toolkit::CallKind::chunk || parsed->kind == toolkit::CallKind::bytes) {
    if (parsed->upload_id.empty() || parsed->upload_id.size() > 128) fail("an upload id out of bounds accepted");
  }
  if (parsed->kind == toolkit::CallKind::chunk && !path.ends_with("/" + std::to_string(parsed->total)) &&
      !path.ends_with("/0" + std::to_string(parsed->total)) && path.find("/00") == std::string_view::npos)
    fail("a total other than the path's digits");
}

// The uploads of the first origin in the first window go into hidden files in this
// folder, the others into memory (files cost the fuzzing most of its time).
const std::filesystem::path& upload_folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("kwb-fuzz-uploads-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(upload_folder(), ec);
    });
    return path;
  }();
  return folder;
}

std::size_t files_left() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(upload_folder())) ++count;
  return count;
}

void check_claimed(const Uploads::Key& key, toolkit::UploadedBytes& bytes, std::size_t total) {
  std::string content;
  if (auto* file = std::get_if<platform::HiddenFile>(&bytes)) {
    if (file->size() != total) fail("a claimed file of the wrong size");
    auto name = file->let_go();
    if (!name) fail("a claimed file could not be closed");
    std::ifstream in(upload_folder() / *name, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(upload_folder() / *name);
  } else {
    const auto& memory = std::get<std::vector<unsigned char>>(bytes);
    if (memory.capacity() > total) fail("claimed bytes in a buffer larger than their total");
    content.assign(memory.begin(), memory.end());
  }
  if (content.size() != total) fail("claimed bytes of the wrong size");
  for (std::size_t i = 0; i < content.size(); ++i)
    if (static_cast<std::uint8_t>(content[i]) != byte_at(key, i)) fail("claimed bytes out of order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string windows[] = {"main", "splash"};
  static const std::string origins[] = {"http://127.0.0.1:8000", "https://www.vontaro.example"};
  static const std::size_t totals[] = {1, 5, 100, 4096, 65539, 300000, 0, toolkit::max_call_bytes + 1, SIZE_MAX};
  // Over half the largest call: two of them, from one page or two, exceed the budget
  // of all pages. Rare, since each one reserves its size.
  constexpr std::size_t large_total = toolkit::max_call_bytes / 2 + 1;
  Input in{data, size};
  Uploads uploads;
  std::map<Uploads::Key, Expected> expected;
  auto now = Uploads::Clock::time_point{} + std::chrono::hours(1);

  while (!in.done()) {
    const Uploads::Key key{windows[in.next() % 2], origins[in.next() % 2], std::string(1 + in.next() % 6, 'k')};
    switch (in.next() % 5) {
      case 0: {  // a chunk
        const std::uint8_t pick = in.next();
        const std::size_t total = pick == 255 ? large_total : totals[pick % std::size(totals)];
        std::erase_if(expected, [&](const auto& item) { return now - item.second.last_progress > toolkit::upload_idle_limit; });
        auto it = expected.find(key);
        const std::size_t offset = it != expected.end() && it->second.known ? it->second.received : 0;
        const std::size_t room = total > offset ? total - offset : 0;
        std::size_t length = 0;
        switch (in.next() % 4) {
          case 0: length = room < 400000 ? room : 0; break;  // the rest
          case 1: length = room < 400000 ? room + 1 : 1; break;
          case 2: length = in.next(); break;
          default: length = 0;
        }
        const std::size_t piece = (1 + in.next()) * 1024u;  // at least 1 KiB: a byte at a time only costs time
        const std::optional<std::size_t> fail_after =
            in.next() % 16 == 0 ? std::optional<std::size_t>(length / 2) : std::nullopt;
        auto source = body(key, offset, length, in.next() % 2 == 0, piece, fail_after);
        const Uploads::Target target = [&]() -> toolkit::Result<std::optional<toolkit::UploadFolder>> {
          if (key.origin != origins[0] || key.window_label != windows[0]) return std::nullopt;
          return toolkit::UploadFolder{upload_folder(), "write failed: "};
        };
        const auto received = uploads.receive(key, total, source, now, target);
        if ((total == 0 || total > toolkit::max_call_bytes) && received) fail("a chunk of a total out of bounds accepted");
        if (!received) {
          if (it != expected.end()) it->second.known = false;
          break;
        }
        if (fail_after && length > 0) fail("a chunk whose body failed accepted");
        if (it == expected.end()) it = expected.emplace(key, Expected{total, 0, now}).first;
        Expected& e = it->second;
        e.last_progress = now;
        if (!e.known) break;
        if (e.total != total) fail("a chunk announcing another total accepted");
        e.received += length;
        if (e.received > e.total) fail("an upload took in more than its total");
        std::size_t open = 0, announced = 0;
        for (const auto& [other, upload] : expected) {
          if (!upload.known) continue;
          announced += upload.total;
          if (other.window_label == key.window_label && other.origin == key.origin) ++open;
        }
        if (open > toolkit::max_open_uploads_per_page) fail("a page holds more uploads than it may");
        if (announced > toolkit::max_upload_budget) fail("the pages together announced more bytes than the budget");
        break;
      }
      case 1: {  // the call that takes the bytes
        const auto it = expected.find(key);
        auto bytes = uploads.claim(key);
        if (it != expected.end() && it->second.known) {
          const Expected& e = it->second;
          if (bytes.has_value() != (e.received == e.total)) fail("a claim that does not follow the bytes received");
          if (bytes) check_claimed(key, *bytes, e.total);
        } else if (it == expected.end() && bytes) {
          fail("bytes claimed that were never sent");
        }
        if (it != expected.end()) expected.erase(it);
        if (uploads.claim(key)) fail("bytes claimed twice");
        break;
      }
      case 2:
        uploads.forget_window(key.window_label);
        std::erase_if(expected, [&](const auto& item) { return item.first.window_label == key.window_label; });
        break;
      case 3: now += std::chrono::seconds(in.next() % 90); break;
      default: {
        const std::size_t length = std::min<std::size_t>(in.next() % 48, in.size - in.at);
        check_path(std::string_view(reinterpret_cast<const char*>(in.data + in.at), length));
        in.at += length;
      }
    }
    if (uploads.open() > expected.size()) fail("more uploads open than were started");
  }
  // Every hidden file belongs to an upload still open, and leaves with it.
  if (files_left() > uploads.open()) fail("a hidden file outlived its upload");
  uploads = Uploads{};
  if (files_left() != 0) fail("a hidden file outlived the uploads");
  return 0;
}
