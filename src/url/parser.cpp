/*
 * Parses a URL in one forward pass and writes its serialisation directly into the result's href_,
 * noting the offset where each component begins or ends. Parser::parse trims and strips the input,
 * drives Machine::run from scheme_start to done, and lets finish repair a path that would read as
 * an authority. Every state consumes input at p, appends to href_ and names the next state, so
 * components are written in order and the offsets depend on that order. The reparse functions
 * enter the same machine at a later state with state_override set, on a copy of the URL cut back
 * to that component. Path and query changes then put the saved tail back behind the new text.
 */
#include "url/parser.h"

#include <cstdint>
#include <cstring>

#include "url/host.h"
#include "url/percent_encode.h"
#include "url/scheme.h"

namespace url::detail {

namespace {

// Steps of Machine::run. Several of them write nothing and only choose the next state from the
// characters at the current position.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
  done,
};

// Outside the 0 to 255 that Machine::at gives for a real byte.
constexpr int kEof = -1;

// Setting bit 0x20 folds upper case onto lower case; "@" and "[" still land just outside the
// range.
bool is_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Without the cast, bytes from 0x80 up could be negative and count as control characters.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Accepts "C|" as well as "C:"; the path state rewrites the first form to the second.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_segment(std::string_view path) {  // "/X:" as the whole path
  return path.size() == 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  // The letter must be a whole segment: "C:/x" and "C|" match, "C:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_dot(std::string_view seg, std::size_t& i) {  // "." or "%2e" at i, moving past it
  if (i < seg.size() && seg[i] == '.') {
    i += 1;
    return true;
  }
  // The "e" may be in either case, so "%2E" counts too.
  if (i + 2 < seg.size() && seg[i] == '%' && seg[i + 1] == '2' && (seg[i + 2] | 0x20) == 'e') {
    i += 3;
    return true;
  }
  return false;
}
bool is_single_dot_segment(std::string_view seg) {
  // A cheap way out for ordinary segments; the longest spelling of one dot is the three bytes of
  // "%2e".
  if (seg.empty() || seg.size() > 3 || (seg[0] != '.' && seg[0] != '%')) return false;
  std::size_t i = 0;
  return is_dot(seg, i) && i == seg.size();
}
bool is_double_dot_segment(std::string_view seg) {
  if (seg.size() < 2 || seg.size() > 6 || (seg[0] != '.' && seg[0] != '%')) return false;
  std::size_t i = 0;
  // Both dots may be spelled either way, as in ".%2e", and nothing may follow, so "..." is an
  // ordinary segment.
  return is_dot(seg, i) && is_dot(seg, i) && i == seg.size();
}

// Whether a 16-byte block holds a byte below 0x0E, as every tab and newline is.
inline bool block_may_hold_tab_or_newline(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  // memcpy allows the block to start at any address.
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  // Subtracting 0x0E sets the top bit of a smaller byte: 0x0A gives 0xFC, while 0x61 gives 0x53.
  // Bytes from 0x80 up may keep their top bit, so the "& ~a" takes them out. Other control bytes
  // below 0x0E also match, which is why the caller then looks byte by byte.
  return ((((a - ones * 0x0E) & ~a) | ((b - ones * 0x0E) & ~b)) & highs) != 0;
}

// Index of the first tab or newline, or in.size().
std::size_t find_tab_or_newline(std::string_view in) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  // Shorter input goes straight to the byte loop, since a block ending at n would begin before the
  // text. With n = 20 the first block covers 0 to 15 and the overlapping one 4 to 19.
  if (n >= 16) {
    while (i + 16 <= n && !block_may_hold_tab_or_newline(in.data() + i)) i += 16;
    // The last, possibly overlapping, block ends the search when it is clean too.
    if (i + 16 > n && !block_may_hold_tab_or_newline(in.data() + n - 16)) return n;
  }
  while (i < n && !is_tab_or_newline(in[i])) ++i;
  return i;
}

// Tab and newline removal happens before parsing; most input has none, so copy only then.
std::string_view strip_tabs_and_newlines(std::string_view in, std::string& storage) {
  // The result is a view of either `in` or `storage`, so both must outlive its use.
  std::size_t i = find_tab_or_newline(in);
  if (i == in.size()) return in;
  storage.reserve(in.size());
  storage.assign(in.data(), i);
  for (; i < in.size(); ++i) {
    if (!is_tab_or_newline(in[i])) storage.push_back(in[i]);
  }
  return storage;
}

}  // namespace

// The working state of one parse. `url` is built up in place, with its href_ as the output buffer,
// while `base` is only read. Offsets are positions in href_, so code that cuts or inserts text
// before an offset has to correct it.
struct Parser::Machine {
  std::string_view in;
  const Url* base = nullptr;
  bool state_override = false;
  Url url;

  std::string& out() { return url.href_; }
  bool special() const { return url.scheme_kind_ != 0; }
  SchemeKind kind() const { return static_cast<SchemeKind>(url.scheme_kind_); }
  int at(std::size_t i) const { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; }

  void reset_authority_offsets() {
    // Collapses the authority to nothing at the current end; later states move the offsets as they
    // write.
    const std::size_t p = out().size();
    url.username_start_ = url.username_end_ = url.host_start_ = url.host_end_ = p;
    url.pathname_start_ = p;
  }

  // `out` is empty; `raw` holds scheme characters only.
  void write_scheme(std::string_view raw, bool has_upper) {
    std::string& o = out();
    o.append(raw.data(), raw.size());
    if (has_upper) {
      for (char& c : o) {
        if ((char_class(c) & kUpper) != 0) c = static_cast<char>(c + 32);
      }
    }
    url.scheme_end_ = o.size();
    // Classified after lower-casing, so "HTTP" and "http" get the same kind.
    url.scheme_kind_ = static_cast<std::uint8_t>(classify_scheme(o));
    o.push_back(':');
    reset_authority_offsets();
  }

  void write_base_scheme() {
    // The extra character is the ":" that scheme_end_ points at.
    out().assign(base->href_, 0, base->scheme_end_ + 1);
    url.scheme_end_ = base->scheme_end_;
    url.scheme_kind_ = base->scheme_kind_;
    reset_authority_offsets();
  }

  // Credentials, host and port of the base; `out` holds exactly the base's scheme.
  void copy_base_authority() {
    const std::size_t from = base->scheme_end_ + 1;
    out().append(base->href_, from, base->authority_end() - from);
    url.has_host_ = base->has_host_;
    // The offsets can be taken over unchanged because the output is identical to the base's href_
    // up to here.
    url.username_start_ = base->username_start_;
    url.username_end_ = base->username_end_;
    url.host_start_ = base->host_start_;
    url.host_end_ = base->host_end_;
    url.port_ = base->port_;
    url.pathname_start_ = out().size();
  }

  void append_base_path() { out() += base->pathname(); }
  void append_base_query() {
    if (base->search_start_ != Url::npos) {
      url.search_start_ = out().size();
      // Copies from the "?" up to the fragment, or to the end when the base has none.
      out().append(base->href_, base->search_start_,
                   (base->hash_start_ == Url::npos ? base->href_.size() : base->hash_start_) -
                       base->search_start_);
    }
  }

  // An empty host ("//" then nothing), as file URLs have.
  void write_empty_host() {
    out() += "//";
    url.has_host_ = true;
    // Must follow the "//", so that the empty credentials and host lie behind it.
    reset_authority_offsets();
  }

  // Drops the last segment with its slash: "/a/b" becomes "/a", and "/" becomes empty. The drive
  // of a file URL is kept, so ".." cannot climb above "/C:".
  void shorten_path() {
    std::string& o = out();
    const std::string_view path = std::string_view(o).substr(url.pathname_start_);
    if (kind() == SchemeKind::file && is_normalized_drive_segment(path)) return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) o.resize(url.pathname_start_ + slash);
  }

  // Delimiters that end the authority, and with it the host and port.
  std::uint32_t authority_end_classes() const {
    // A backslash acts as a slash for special schemes only.
    return kSlash | kQuestion | kHash | (special() ? kBackslash : 0);
  }
  bool is_authority_end(std::size_t i) const {
    return i >= in.size() || (char_class(in[i]) & authority_end_classes()) != 0;
  }

  // Writes the host read from `buffer`, which ended at in[q]; gives the next state.
  std::expected<State, std::string> take_host(std::string_view buffer, std::size_t q,
                                              std::uint32_t classes) {
    const bool port_follows = q < in.size() && in[q] == ':';
    if (buffer.empty() && (port_follows || special())) return std::unexpected("empty host");
    auto host = append_host(out(), buffer, special(), classes);
    if (!host) return std::unexpected(std::move(host.error()));
    url.host_end_ = out().size();
    // pathname_start_ is left to the port state, which may still write ":" and digits.
    if (port_follows) return State::port;
    url.pathname_start_ = out().size();
    return State::path_start;
  }

  std::expected<void, std::string> run(State state, std::size_t p);
  void finish();
};

// `p` is the next unread position. It can end up one past n when a state skips a delimiter that is
// not there, but then the next state is `done`, which reads nothing. An error return leaves `url`
// half written.
std::expected<void, std::string> Parser::Machine::run(State state, std::size_t p) {
  const std::size_t n = in.size();
  std::string& o = out();
  while (true) {
    switch (state) {
      case State::scheme_start:
        state = (p < n && is_alpha(in[p])) ? State::scheme : State::no_scheme;
        break;

      case State::scheme: {
        std::size_t q = p;
        std::uint32_t seen = 0;
        while (q < n && (char_class(in[q]) & kSchemeChar) != 0) seen |= char_class(in[q++]);
        // No ":" after the scheme characters, so this was no scheme, as in "foo/bar". Nothing has
        // been written yet, and the whole input is read again as a relative reference.
        if (q >= n || in[q] != ':') {
          state = State::no_scheme;
          p = 0;
          break;
        }
        write_scheme(in.substr(p, q - p), (seen & kUpper) != 0);
        p = q + 1;
        if (kind() == SchemeKind::file) {
          state = State::file;
        } else if (special() && base != nullptr && base->scheme() == url.scheme()) {
          // The same special scheme as the base without "//", as in "http:x", is read relative to
          // that base.
          state = State::special_relative_or_authority;
        } else if (special()) {
          state = State::special_authority_slashes;
        } else if (at(p) == '/') {
          state = State::path_or_authority;
          // Skips the slash, because the path state writes its own.
          ++p;
        } else {
          // Without a slash, as in "mailto:x", the rest is one opaque string with no segments.
          url.opaque_path_ = true;
          state = State::opaque_path;
        }
        break;
      }

      case State::no_scheme:
        if (base == nullptr) return std::unexpected("relative URL without a base");
        if (base->opaque_path_) {
          // An opaque path has nothing to resolve against, so only a new fragment can be applied
          // to it.
          if (at(p) != '#') return std::unexpected("relative URL with a cannot-be-a-base base");
          url = *base;
          // The base's old fragment goes first, since the fragment state appends at the end.
          if (url.hash_start_ != Url::npos) url.href_.resize(url.hash_start_);
          url.hash_start_ = Url::npos;
          ++p;
          state = State::fragment;
        } else if (base->scheme_kind_ != static_cast<std::uint8_t>(SchemeKind::file)) {
          state = State::relative;
        } else {
          // The file state writes the scheme itself when the output is still empty.
          state = State::file;
        }
        break;

      case State::special_relative_or_authority:
        // Looking past the end is fine here: at() gives kEof.
        if (at(p) == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          p += 2;
        } else {
          state = State::relative;
        }
        break;

      case State::path_or_authority:
        if (at(p) == '/') {
          state = State::authority;
          ++p;
        } else {
          // `p` stands after the one slash already skipped, so "a:/x" gets the path "/x".
          state = State::path;
        }
        break;

      case State::relative: {
        // Empty when coming from no_scheme; after "http:x" the scheme is already there.
        if (o.empty()) write_base_scheme();
        const int c = at(p);
        if (c == '/' || (c == '\\' && special())) {
          state = State::relative_slash;
          ++p;
          break;
        }
        copy_base_authority();
        // Starts from the whole base path, and the branches below decide how much of it and of the
        // query stays.
        append_base_path();
        if (c == '?') {
          state = State::query;
          ++p;
        } else if (c == '#') {
          append_base_query();
          state = State::fragment;
          ++p;
        } else if (c != kEof) {
          // With base path "/a/b" and input "c" this leaves "/a", and the path state adds "/c".
          shorten_path();
          state = State::path;
        } else {
          // An empty reference gives the base without its fragment.
          append_base_query();
          state = State::done;
        }
        break;
      }

      case State::relative_slash: {
        const int c = at(p);
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else if (c == '/') {
          state = State::authority;
          ++p;
        } else {
          // A single slash keeps the base's authority and replaces its whole path.
          copy_base_authority();
          state = State::path;
        }
        break;
      }

      case State::special_authority_slashes:
        if (at(p) == '/' && at(p + 1) == '/') p += 2;
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        while (p < n && (in[p] == '/' || in[p] == '\\')) ++p;
        state = State::authority;
        break;

      case State::authority: {
        o += "//";
        url.has_host_ = true;
        reset_authority_offsets();
        // One pass finds the end of the authority, the last "@", the first ":" after
        // it and the classes of the host's bytes; brackets (IPv6) go the long way.
        const std::uint32_t end_classes = authority_end_classes();
        const std::uint32_t marks = end_classes | kAt | kColon | kBracket;
        std::size_t end = p;
        std::size_t at_sign = std::string_view::npos;
        std::size_t colon = std::string_view::npos;
        bool brackets = false;
        std::uint32_t seen = 0, host_seen = 0;
        for (; end < n; ++end) {
          const std::uint32_t cls = char_class(in[end]);
          if ((cls & marks) != 0) {
            if ((cls & end_classes) != 0) break;
            if ((cls & kAt) != 0) {
              // The last "@" counts, so whatever was collected before it was userinfo and is
              // forgotten. In "a:b@c@h" the host is h.
              at_sign = end;
              colon = std::string_view::npos;
              seen = 0;
              continue;
            }
            if ((cls & kBracket) != 0) {
              // Colons may now belong to an IPv6 address, so the colon found here cannot be relied
              // on. A bracket in the userinfo also lands on this route, which merely scans the
              // host again.
              brackets = true;
            } else if (colon == std::string_view::npos) {
              colon = end;
              // Freezes the classes at the first colon, which keeps the port's characters out of
              // them.
              host_seen = seen;
            }
          }
          seen |= cls;
        }
        if (colon == std::string_view::npos) host_seen = seen;
        if (at_sign != std::string_view::npos) {
          const std::string_view userinfo = in.substr(p, at_sign - p);
          // The first ":" separates the name from the password; later ones are part of the
          // password.
          const std::size_t split = userinfo.find(':');
          append_percent_encoded(o, userinfo.substr(0, split), kUserinfoSet);
          url.username_end_ = o.size();
          // An empty password leaves no ":" behind: "u:@h" is written as "u@h".
          if (split != std::string_view::npos && split + 1 < userinfo.size()) {
            o.push_back(':');
            append_percent_encoded(o, userinfo.substr(split + 1), kUserinfoSet);
          }
          // With both parts empty, as in "@h", no "@" is written either.
          if (o.size() > url.username_start_) o.push_back('@');
          p = at_sign + 1;
          if (p == end) return std::unexpected("empty host");
          // The host now begins after the credentials, so the offsets set by the reset above are
          // moved.
          url.host_start_ = url.host_end_ = o.size();
        }
        if (brackets) {
          // Nothing of the host is written yet; the host state scans it again from `p`.
          state = State::host;
          break;
        }
        const std::size_t q = colon != std::string_view::npos ? colon : end;
        auto next = take_host(in.substr(p, q - p), q, host_seen);
        if (!next) return std::unexpected(std::move(next.error()));
        state = *next;
        // For a port the ":" is skipped; otherwise `p` stays on the delimiter for path_start to
        // read.
        p = state == State::port ? q + 1 : q;
        break;
      }

      case State::host: {
        const std::uint32_t end_classes = authority_end_classes();
        std::size_t q = p;
        bool inside_brackets = false;
        for (; q < n; ++q) {
          const std::uint32_t cls = char_class(in[q]);
          if ((cls & (end_classes | kColon | kBracket)) == 0) continue;
          // A ":" ends the host only outside brackets, while a path, query or fragment delimiter
          // ends it anywhere.
          if ((cls & end_classes) != 0 || (in[q] == ':' && !inside_brackets)) break;
          if (in[q] == '[') inside_brackets = true;
          if (in[q] == ']') inside_brackets = false;
        }
        const std::string_view buffer = in.substr(p, q - p);
        auto next = take_host(buffer, q, host_classes(buffer));
        if (!next) return std::unexpected(std::move(next.error()));
        state = *next;
        p = state == State::port ? q + 1 : q;
        break;
      }

      case State::port: {
        std::size_t q = p;
        std::uint32_t value = 0;
        while (q < n && is_digit(in[q])) {
          value = value * 10 + static_cast<std::uint32_t>(in[q] - '0');
          if (value > 65535) value = 65536;  // saturate; any such port is refused
          ++q;
        }
        // The digits must reach the end of the authority, so "80a" is refused.
        if (!is_authority_end(q)) return std::unexpected("invalid port number");
        // A ":" without digits is dropped and leaves the port unset.
        if (q > p) {
          if (value > 65535) return std::unexpected("invalid port number");
          // The scheme's default port is not written or stored. Leading zeros vanish as well,
          // since the number is printed anew.
          if (static_cast<int>(value) != default_port_of(kind())) {
            url.port_ = static_cast<std::int32_t>(value);
            o.push_back(':');
            o += std::to_string(value);
          }
        }
        url.pathname_start_ = o.size();
        state = State::path_start;
        p = q;
        break;
      }

      case State::file: {
        // The output is still empty when a relative reference came here because of a file base.
        if (o.empty()) write_scheme("file", false);
        const int c = at(p);
        if (c == '/' || c == '\\') {
          state = State::file_slash;
          ++p;
          break;
        }
        write_empty_host();
        if (base != nullptr && base->scheme_kind_ == static_cast<std::uint8_t>(SchemeKind::file)) {
          // The host goes in right after the empty one just written, so only the end of the host
          // and the start of the path move.
          o += base->hostname();
          url.host_end_ = url.pathname_start_ = o.size();
          append_base_path();
          if (c == '?') {
            state = State::query;
            ++p;
          } else if (c == '#') {
            append_base_query();
            state = State::fragment;
            ++p;
          } else if (c != kEof) {
            if (!starts_with_windows_drive_letter(in.substr(p))) {
              shorten_path();
            } else {
              // A reference with its own drive replaces the whole base path: "D:/x" against
              // "/C:/a" gives "/D:/x".
              o.resize(url.pathname_start_);
            }
            state = State::path;
          } else {
            append_base_query();
            state = State::done;
          }
        } else {
          state = State::path;
        }
        break;
      }

      case State::file_slash: {
        const int c = at(p);
        if (c == '/' || c == '\\') {
          state = State::file_host;
          ++p;
          break;
        }
        write_empty_host();
        if (base != nullptr && base->scheme_kind_ == static_cast<std::uint8_t>(SchemeKind::file)) {
          o += base->hostname();
          url.host_end_ = url.pathname_start_ = o.size();
          const std::string_view base_path = base->pathname();
          if (!starts_with_windows_drive_letter(in.substr(p)) && base_path.size() >= 3 &&
              is_normalized_drive_segment(base_path.substr(0, 3)) &&
              (base_path.size() == 3 || base_path[3] == '/')) {
            // "/x" keeps the drive of the base: against "/C:/a" it becomes "/C:/x".
            o += base_path.substr(0, 3);
          }
        }
        state = State::path;
        break;
      }

      case State::file_host: {
        std::size_t q = p;
        while (q < n && (char_class(in[q]) & (kSlash | kBackslash | kQuestion | kHash)) == 0) ++q;
        const std::string_view buffer = in.substr(p, q - p);
        write_empty_host();
        if (!state_override && is_windows_drive_letter(buffer)) {
          // "file://C|/x": the letter starts the path, the host stays empty.
          state = State::path;
          // `p` has not moved, so the path state reads the drive letter as its first segment.
          break;
        }
        if (!buffer.empty()) {
          auto host = append_host(o, buffer, true, host_classes(buffer));
          if (!host) return std::unexpected(host.error());
          // Compared after append_host has lower-cased it, so "LOCALHOST" becomes an empty host
          // too.
          if (std::string_view(o).substr(url.host_start_) == "localhost") o.resize(url.host_start_);
        }
        url.host_end_ = url.pathname_start_ = o.size();
        state = State::path_start;
        p = q;
        break;
      }

      case State::path_start: {
        const int c = at(p);
        if (special()) {
          if (c == '/' || c == '\\') ++p;
          state = State::path;
        } else if (!state_override && c == '?') {
          // With an override a "?" or "#" is path text and falls through to the path state.
          state = State::query;
          ++p;
        } else if (!state_override && c == '#') {
          state = State::fragment;
          ++p;
        } else if (c != kEof) {
          if (c == '/') ++p;
          state = State::path;
        } else {
          // Reached when the path of a non-special URL is set to nothing: without a host it
          // becomes "/", with one it stays empty.
          if (state_override && !url.has_host_) o.push_back('/');
          state = State::done;
        }
        break;
      }

      case State::path: {
        // Most paths need nothing but copying: no byte to encode, no "\\" to turn into
        // "/", no segment that starts with "." or "%" (which might be a dot segment),
        // and no file URL drive letters.
        if (!state_override && kind() != SchemeKind::file &&
            (p == n || (in[p] != '.' && in[p] != '%'))) {
          const std::uint32_t stop = kQuestion | kHash;
          const std::uint32_t attention = stop | kPathSet | kSlash | (special() ? kBackslash : 0);
          std::size_t q = p;
          bool simple = true;
          // Four bytes are tested per step; the loop below finds the exact position and handles
          // the remainder.
          while (q + 4 <= n && ((char_class(in[q]) | char_class(in[q + 1]) | char_class(in[q + 2]) |
                                 char_class(in[q + 3])) & attention) == 0) {
            q += 4;
          }
          for (; q < n; ++q) {
            const std::uint32_t cls = char_class(in[q]);
            if ((cls & attention) == 0) continue;
            if ((cls & stop) != 0) break;
            // A slash is harmless unless the next segment might be a dot segment.
            if ((cls & kSlash) != 0 && (q + 1 == n || (in[q + 1] != '.' && in[q + 1] != '%'))) {
              continue;
            }
            // Nothing has been written so far, so the segment loop can start over at `p`.
            simple = false;
            break;
          }
          if (simple) {
            o.push_back('/');
            o.append(in.data() + p, q - p);
            const int c = at(q);
            state = c == '?' ? State::query : c == '#' ? State::fragment : State::done;
            p = q + 1;
            break;
          }
        }
        // One segment per round: "/" and its encoded text are written at once, then a
        // "." or ".." segment is taken back out again.
        const bool is_file = kind() == SchemeKind::file;
        // With an override "?" and "#" do not end the path.
        const std::uint32_t stop = kSlash | (special() ? kBackslash : 0) |
                                   (state_override ? 0 : kQuestion | kHash);
        while (true) {
          const std::size_t seg_start = o.size();
          o.push_back('/');
          const std::size_t q = append_encoded_until(o, in, p, stop, kPathSet);
          const std::string_view seg = std::string_view(o).substr(seg_start + 1);
          const int c = at(q);
          const bool slash = c == '/' || (c == '\\' && special());
          if (is_double_dot_segment(seg)) {
            o.resize(seg_start);
            // The ".." itself is gone by now, so this removes the segment before it.
            shorten_path();
            // A dot segment at the end leaves a trailing slash: "/a/b/.." becomes "/a/". If a
            // slash follows, the next round writes it.
            if (!slash) o.push_back('/');
          } else if (is_single_dot_segment(seg)) {
            o.resize(seg_start);
            if (!slash) o.push_back('/');
          } else if (is_file && seg_start == url.pathname_start_ && is_windows_drive_letter(seg)) {
            // The slash is at seg_start and the letter one further on, so this turns "/C|" into
            // "/C:". Only the first segment of a file path is treated this way.
            o[seg_start + 2] = ':';
          }
          p = q + 1;
          if (!slash) break;
        }
        // `p` was moved past the delimiter, which is therefore at p - 1.
        const int c = at(p - 1);
        state = c == '?' ? State::query : c == '#' ? State::fragment : State::done;
        break;
      }

      case State::opaque_path: {
        const std::size_t q = append_encoded_until(o, in, p, kQuestion | kHash, kC0ControlSet);
        // A space right before the query or fragment is encoded so that removing
        // them later cannot leave the path ending in a space.
        if (q < n && q > p && in[q - 1] == ' ') {
          o.pop_back();
          o += "%20";
        }
        const int c = at(q);
        state = c == '?' ? State::query : c == '#' ? State::fragment : State::done;
        p = q + 1;
        break;
      }

      case State::query: {
        // The offset includes the "?", which is written even if no query text follows.
        url.search_start_ = o.size();
        o.push_back('?');
        const std::size_t q = append_encoded_until(o, in, p, state_override ? 0 : kHash,
                                                   special() ? kSpecialQuerySet : kQuerySet);
        // Stopping before the end means that a "#" was found.
        state = q < n ? State::fragment : State::done;
        p = q + 1;
        break;
      }

      case State::fragment:
        url.hash_start_ = o.size();
        o.push_back('#');
        append_encoded_until(o, in, p, 0, kFragmentSet);
        state = State::done;
        break;

      case State::done:
        return {};
    }
  }
}

// A path whose first segment is empty would read as an authority after "scheme:"
// when there is no host, so the serialisation puts "/." in front of it.
void Parser::Machine::finish() {
  if (url.has_host_ || url.opaque_path_) return;
  std::string& o = out();
  const std::size_t p = url.pathname_start_;
  if (o.size() < p + 2 || o[p] != '/' || o[p + 1] != '/') return;
  o.insert(p, "/.");
  // The inserted "/." stays outside the pathname, and the later offsets shift by its two
  // characters.
  url.pathname_start_ += 2;
  if (url.search_start_ != Url::npos) url.search_start_ += 2;
  if (url.hash_start_ != Url::npos) url.hash_start_ += 2;
}

std::expected<Url, std::string> Parser::parse(std::string_view input, const Url* base) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && is_c0_or_space(input[begin])) ++begin;
  while (end > begin && is_c0_or_space(input[end - 1])) --end;
  // Has to live as long as `m`, since m.in may be a view of it.
  std::string storage;
  Machine m;
  m.in = strip_tabs_and_newlines(input.substr(begin, end - begin), storage);
  m.base = base;
  // Sized for the input plus the base to spare reallocations; the string can still grow when bytes
  // are percent-encoded.
  m.url.href_.reserve(m.in.size() + (base != nullptr ? base->href_.size() : 0) + 1);
  auto ok = m.run(State::scheme_start, 0);
  if (!ok) return std::unexpected(std::move(ok.error()));
  m.finish();
  return std::move(m.url);
}

namespace {

// The serialisation from `from` to the end, for splicing back after a new component.
std::string tail_from(const Url& url, std::size_t from) {
  // Returns a copy, so the tail does not depend on later changes to the URL.
  return from == std::string::npos ? std::string() : std::string(url.href().substr(from));
}

}  // namespace

// Replaces the path and keeps the query and fragment. `url` is assigned only at the very end, so
// `input` may even be a view of its text.
void Parser::reparse_path(Url& url, std::string_view input) {
  std::string storage;
  Machine m;
  m.in = strip_tabs_and_newlines(input, storage);
  m.state_override = true;
  // The tail begins at the query or, without one, at the fragment; npos means there is neither.
  const std::size_t tail_start =
      url.search_start_ != Url::npos ? url.search_start_ : url.hash_start_;
  const std::string tail = tail_from(url, tail_start);
  m.url = url;
  m.url.href_.resize(url.authority_end());
  m.url.pathname_start_ = m.url.href_.size();
  m.url.search_start_ = m.url.hash_start_ = Url::npos;
  // Path start state with an override cannot fail: there is no host or port to parse.
  (void)m.run(State::path_start, 0);
  const std::size_t shift = m.url.href_.size();
  // Moves each offset by the change in path length. With the query at 20, the fragment at 25 and a
  // new path ending at 30, they become 30 and 35.
  if (url.search_start_ != Url::npos) m.url.search_start_ = url.search_start_ - tail_start + shift;
  if (url.hash_start_ != Url::npos) m.url.hash_start_ = url.hash_start_ - tail_start + shift;
  m.url.href_ += tail;
  // Runs after the tail and its offsets are in place, because it may shift them.
  m.finish();
  url = std::move(m.url);
}

void Parser::reparse_query(Url& url, std::string_view input) {
  std::string storage;
  Machine m;
  m.in = strip_tabs_and_newlines(input, storage);
  m.state_override = true;
  const std::string tail = tail_from(url, url.hash_start_);
  m.url = url;
  // Cuts off the old query and fragment; `tail` already holds the fragment.
  m.url.href_.resize(url.path_end());
  m.url.search_start_ = m.url.hash_start_ = Url::npos;
  (void)m.run(State::query, 0);
  // A tail here begins with "#", so it is non-empty exactly when the URL had a fragment.
  if (!tail.empty()) m.url.hash_start_ = m.url.href_.size();
  m.url.href_ += tail;
  url = std::move(m.url);
}

void Parser::reparse_fragment(Url& url, std::string_view input) {
  std::string storage;
  Machine m;
  m.in = strip_tabs_and_newlines(input, storage);
  m.state_override = true;
  m.url = url;
  // The fragment comes last, so there is no tail to save. Empty input still leaves a bare "#".
  if (url.hash_start_ != Url::npos) m.url.href_.resize(url.hash_start_);
  m.url.hash_start_ = Url::npos;
  (void)m.run(State::fragment, 0);
  url = std::move(m.url);
}

void Parser::insert_after_path(Url& url, std::size_t pos, std::string_view text) {
  url.href_.insert(pos, text);
  // Only the fragment offset is corrected, so search_start_ and all earlier offsets must lie
  // before `pos`.
  if (url.hash_start_ != Url::npos && url.hash_start_ >= pos) url.hash_start_ += text.size();
}

}  // namespace url::detail
