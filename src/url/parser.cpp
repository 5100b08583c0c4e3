#include "url/parser.h"

#include <cstdint>

#include "url/host.h"
#include "url/percent_encode.h"
#include "url/scheme.h"

namespace url::detail {

namespace {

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

constexpr int kEof = -1;

bool is_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_segment(std::string_view path) {  // "/X:" as the whole path
  return path.size() == 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_dot(std::string_view seg, std::size_t& i) {  // "." or "%2e" at i
  if (i < seg.size() && seg[i] == '.') {
    i += 1;
    return true;
  }
  if (i + 2 < seg.size() + 0 && seg[i] == '%' && seg[i + 1] == '2' && (seg[i + 2] | 0x20) == 'e') {
    i += 3;
    return true;
  }
  return false;
}
bool is_single_dot_segment(std::string_view seg) {
  std::size_t i = 0;
  return is_dot(seg, i) && i == seg.size();
}
bool is_double_dot_segment(std::string_view seg) {
  std::size_t i = 0;
  return is_dot(seg, i) && is_dot(seg, i) && i == seg.size();
}

// Tab and newline removal happens before parsing; most input has none, so copy only then.
std::string_view strip_tabs_and_newlines(std::string_view in, std::string& storage) {
  std::size_t i = 0;
  while (i < in.size() && !is_tab_or_newline(in[i])) ++i;
  if (i == in.size()) return in;
  storage.reserve(in.size());
  storage.assign(in.data(), i);
  for (; i < in.size(); ++i) {
    if (!is_tab_or_newline(in[i])) storage.push_back(in[i]);
  }
  return storage;
}

}  // namespace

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
    const std::size_t p = out().size();
    url.username_start_ = url.username_end_ = url.host_start_ = url.host_end_ = p;
    url.pathname_start_ = p;
  }

  void write_scheme(std::string_view raw) {
    std::string& o = out();
    for (char c : raw) o.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    url.scheme_end_ = o.size();
    o.push_back(':');
    url.scheme_kind_ = static_cast<std::uint8_t>(classify_scheme(url.scheme()));
    reset_authority_offsets();
  }

  void write_base_scheme() {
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
      out().append(base->href_, base->search_start_,
                   (base->hash_start_ == Url::npos ? base->href_.size() : base->hash_start_) -
                       base->search_start_);
    }
  }

  // An empty host ("//" then nothing), as file URLs have.
  void write_empty_host() {
    out() += "//";
    url.has_host_ = true;
    reset_authority_offsets();
  }

  void shorten_path() {
    std::string& o = out();
    const std::string_view path = std::string_view(o).substr(url.pathname_start_);
    if (kind() == SchemeKind::file && is_normalized_drive_segment(path)) return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) o.resize(url.pathname_start_ + slash);
  }

  bool is_authority_end(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && special());
  }

  std::expected<void, std::string> run(State state, std::size_t p);
  void finish();
};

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
        while (q < n && is_scheme_char(in[q])) ++q;
        if (q >= n || in[q] != ':') {
          state = State::no_scheme;
          p = 0;
          break;
        }
        write_scheme(in.substr(p, q - p));
        p = q + 1;
        if (kind() == SchemeKind::file) {
          state = State::file;
        } else if (special() && base != nullptr && base->scheme() == url.scheme()) {
          state = State::special_relative_or_authority;
        } else if (special()) {
          state = State::special_authority_slashes;
        } else if (at(p) == '/') {
          state = State::path_or_authority;
          ++p;
        } else {
          url.opaque_path_ = true;
          state = State::opaque_path;
        }
        break;
      }

      case State::no_scheme:
        if (base == nullptr) return std::unexpected("relative URL without a base");
        if (base->opaque_path_) {
          if (at(p) != '#') return std::unexpected("relative URL with a cannot-be-a-base base");
          url = *base;
          if (url.hash_start_ != Url::npos) url.href_.resize(url.hash_start_);
          url.hash_start_ = Url::npos;
          ++p;
          state = State::fragment;
        } else if (base->scheme_kind_ != static_cast<std::uint8_t>(SchemeKind::file)) {
          state = State::relative;
        } else {
          state = State::file;
        }
        break;

      case State::special_relative_or_authority:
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
          state = State::path;
        }
        break;

      case State::relative: {
        if (o.empty()) write_base_scheme();
        const int c = at(p);
        if (c == '/' || (c == '\\' && special())) {
          state = State::relative_slash;
          ++p;
          break;
        }
        copy_base_authority();
        append_base_path();
        if (c == '?') {
          state = State::query;
          ++p;
        } else if (c == '#') {
          append_base_query();
          state = State::fragment;
          ++p;
        } else if (c != kEof) {
          shorten_path();
          state = State::path;
        } else {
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
        std::size_t end = p;
        while (!is_authority_end(at(end))) ++end;
        const std::size_t at_sign = in.substr(p, end - p).rfind('@');
        if (at_sign != std::string_view::npos) {
          const std::string_view userinfo = in.substr(p, at_sign);
          const std::size_t colon = userinfo.find(':');
          append_percent_encoded(o, userinfo.substr(0, colon), kUserinfoSet);
          url.username_end_ = o.size();
          if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
            o.push_back(':');
            append_percent_encoded(o, userinfo.substr(colon + 1), kUserinfoSet);
          }
          if (o.size() > url.username_start_) o.push_back('@');
          p += at_sign + 1;
          if (p == end) return std::unexpected("empty host");
          url.host_start_ = url.host_end_ = o.size();
        }
        state = State::host;
        break;
      }

      case State::host: {
        std::size_t q = p;
        bool inside_brackets = false;
        for (; q < n; ++q) {
          const char c = in[q];
          if (c == ':' && !inside_brackets) break;
          if (is_authority_end(static_cast<unsigned char>(c))) break;
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
        }
        const std::string_view buffer = in.substr(p, q - p);
        const bool port_follows = q < n && in[q] == ':';
        if (buffer.empty() && (port_follows || special())) return std::unexpected("empty host");
        auto host = append_host(o, buffer, special());
        if (!host) return std::unexpected(host.error());
        url.host_end_ = o.size();
        if (port_follows) {
          state = State::port;
          p = q + 1;
        } else {
          url.pathname_start_ = o.size();
          state = State::path_start;
          p = q;
        }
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
        if (!is_authority_end(at(q))) return std::unexpected("invalid port number");
        if (q > p) {
          if (value > 65535) return std::unexpected("invalid port number");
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
        if (o.empty()) write_scheme("file");
        const int c = at(p);
        if (c == '/' || c == '\\') {
          state = State::file_slash;
          ++p;
          break;
        }
        write_empty_host();
        if (base != nullptr && base->scheme_kind_ == static_cast<std::uint8_t>(SchemeKind::file)) {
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
            o += base_path.substr(0, 3);
          }
        }
        state = State::path;
        break;
      }

      case State::file_host: {
        std::size_t q = p;
        while (q < n && in[q] != '/' && in[q] != '\\' && in[q] != '?' && in[q] != '#') ++q;
        const std::string_view buffer = in.substr(p, q - p);
        write_empty_host();
        if (!state_override && is_windows_drive_letter(buffer)) {
          // "file://C|/x": the letter starts the path, the host stays empty.
          state = State::path;
          break;
        }
        if (!buffer.empty()) {
          auto host = append_host(o, buffer, true);
          if (!host) return std::unexpected(host.error());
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
          state = State::query;
          ++p;
        } else if (!state_override && c == '#') {
          state = State::fragment;
          ++p;
        } else if (c != kEof) {
          if (c == '/') ++p;
          state = State::path;
        } else {
          if (state_override && !url.has_host_) o.push_back('/');
          state = State::done;
        }
        break;
      }

      case State::path: {
        // One segment per round: "/" and its encoded text are written at once, then a
        // "." or ".." segment is taken back out again.
        const bool is_file = kind() == SchemeKind::file;
        while (true) {
          const std::size_t seg_start = o.size();
          o.push_back('/');
          std::size_t q = p;
          while (q < n) {
            const char c = in[q];
            if (c == '/' || (c == '\\' && special()) ||
                (!state_override && (c == '?' || c == '#'))) {
              break;
            }
            ++q;
          }
          append_percent_encoded(o, in.substr(p, q - p), kPathSet);
          const std::string_view seg = std::string_view(o).substr(seg_start + 1);
          const int c = at(q);
          const bool slash = c == '/' || (c == '\\' && special());
          if (is_double_dot_segment(seg)) {
            o.resize(seg_start);
            shorten_path();
            if (!slash) o.push_back('/');
          } else if (is_single_dot_segment(seg)) {
            o.resize(seg_start);
            if (!slash) o.push_back('/');
          } else if (is_file && seg_start == url.pathname_start_ && is_windows_drive_letter(seg)) {
            o[seg_start + 2] = ':';
          }
          p = q + 1;
          if (!slash) break;
        }
        const int c = at(p - 1);
        state = c == '?' ? State::query : c == '#' ? State::fragment : State::done;
        break;
      }

      case State::opaque_path: {
        std::size_t q = p;
        while (q < n && in[q] != '?' && in[q] != '#') ++q;
        append_percent_encoded(o, in.substr(p, q - p), kC0ControlSet);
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
        url.search_start_ = o.size();
        o.push_back('?');
        std::size_t q = n;
        if (!state_override) {
          const std::size_t hash = in.find('#', p);
          if (hash != std::string_view::npos) q = hash;
        }
        append_percent_encoded(o, in.substr(p, q - p), special() ? kSpecialQuerySet : kQuerySet);
        state = q < n ? State::fragment : State::done;
        p = q + 1;
        break;
      }

      case State::fragment:
        url.hash_start_ = o.size();
        o.push_back('#');
        append_percent_encoded(o, in.substr(p), kFragmentSet);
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
  url.pathname_start_ += 2;
  if (url.search_start_ != Url::npos) url.search_start_ += 2;
  if (url.hash_start_ != Url::npos) url.hash_start_ += 2;
}

std::expected<Url, std::string> Parser::parse(std::string_view input, const Url* base) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && is_c0_or_space(input[begin])) ++begin;
  while (end > begin && is_c0_or_space(input[end - 1])) --end;
  std::string storage;
  Machine m;
  m.in = strip_tabs_and_newlines(input.substr(begin, end - begin), storage);
  m.base = base;
  m.url.href_.reserve(m.in.size() + (base != nullptr ? base->href_.size() : 0) + 1);
  auto ok = m.run(State::scheme_start, 0);
  if (!ok) return std::unexpected(std::move(ok.error()));
  m.finish();
  return std::move(m.url);
}

namespace {

// The serialisation from `from` to the end, for splicing back after a new component.
std::string tail_from(const Url& url, std::size_t from) {
  return from == std::string::npos ? std::string() : std::string(url.href().substr(from));
}

}  // namespace

void Parser::reparse_path(Url& url, std::string_view input) {
  std::string storage;
  Machine m;
  m.in = strip_tabs_and_newlines(input, storage);
  m.state_override = true;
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
  if (url.search_start_ != Url::npos) m.url.search_start_ = url.search_start_ - tail_start + shift;
  if (url.hash_start_ != Url::npos) m.url.hash_start_ = url.hash_start_ - tail_start + shift;
  m.url.href_ += tail;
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
  m.url.href_.resize(url.path_end());
  m.url.search_start_ = m.url.hash_start_ = Url::npos;
  (void)m.run(State::query, 0);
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
  if (url.hash_start_ != Url::npos) m.url.href_.resize(url.hash_start_);
  m.url.hash_start_ = Url::npos;
  (void)m.run(State::fragment, 0);
  url = std::move(m.url);
}

void Parser::insert_after_path(Url& url, std::size_t pos, std::string_view text) {
  url.href_.insert(pos, text);
  if (url.hash_start_ != Url::npos && url.hash_start_ >= pos) url.hash_start_ += text.size();
}

}  // namespace url::detail
