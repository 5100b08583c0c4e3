/*
 * Reads and edits a URL held as one string, href_, with offsets marking its components. Getters
 * cut slices between offsets, and the port and scheme kind are kept as numbers beside the text.
 * Setters either cut a component out here or hand the new text to Parser, and each edit must leave
 * the offsets matching href_, because every later getter relies on them.
 */
#include "url/url.h"

#include "url/form_urlencoded.h"
#include "url/parser.h"
#include "url/scheme.h"

namespace url {

std::size_t Url::authority_end() const {
  // Without a host, a path that starts with "//" is preceded by "/.", which is
  // not part of the path.
  if (!has_host_ && !opaque_path_ && pathname_start_ == scheme_end_ + 3) {
    return pathname_start_ - 2;
  }
  return pathname_start_;
}

std::size_t Url::path_end() const {
  // The query comes before the fragment, so its offset is tested first; a "#" ends the path only
  // when there is no query.
  if (search_start_ != npos) return search_start_;
  if (hash_start_ != npos) return hash_start_;
  return href_.size();
}

std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password() const {
  // Without credentials username_end_ equals host_start_, and the first test stops a character of
  // the host or beyond from being taken for the password's colon.
  if (username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string Url::host() const {
  std::string out(hostname());
  if (port_ >= 0) {
    out.push_back(':');
    out += std::to_string(port_);
  }
  return out;
}

std::string Url::port() const { return port_ >= 0 ? std::to_string(port_) : std::string(); }

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, path_end() - pathname_start_);
}

std::optional<std::string_view> Url::query() const {
  if (search_start_ == npos) return std::nullopt;
  const std::size_t end = hash_start_ != npos ? hash_start_ : href_.size();
  // A bare "?" gives length 0, an empty view rather than nullopt; search() then maps both cases to
  // "".
  return std::string_view(href_).substr(search_start_ + 1, end - search_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (hash_start_ == npos) return std::nullopt;
  return std::string_view(href_).substr(hash_start_ + 1);
}

std::string Url::search() const {
  auto q = query();
  if (!q || q->empty()) return {};
  return "?" + std::string(*q);
}

std::string Url::hash() const {
  auto f = fragment();
  if (!f || f->empty()) return {};
  return "#" + std::string(*f);
}

bool Url::is_special() const {
  return static_cast<detail::SchemeKind>(scheme_kind_) != detail::SchemeKind::not_special;
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::optional<std::uint16_t> Url::effective_port() const {
  if (port_ >= 0) return static_cast<std::uint16_t>(port_);
  const int def = detail::default_port_of(static_cast<detail::SchemeKind>(scheme_kind_));
  if (def < 0) return std::nullopt;
  return static_cast<std::uint16_t>(def);
}

std::string Url::origin() const {
  using detail::SchemeKind;
  switch (static_cast<SchemeKind>(scheme_kind_)) {
    case SchemeKind::http:
    case SchemeKind::https:
    case SchemeKind::ws:
    case SchemeKind::wss:
    case SchemeKind::ftp: {
      std::string out = protocol();
      out += "//";
      out += host();
      return out;
    }
    case SchemeKind::file:
      return "null";
    case SchemeKind::not_special:
      break;
  }
  // A blob URL's origin is that of the URL its path holds, for http(s) ones.
  if (scheme() == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
  }
  return "null";
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  detail::Parser::reparse_path(*this, value);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    if (search_start_ == npos) return;
    const std::size_t end = hash_start_ != npos ? hash_start_ : href_.size();
    href_.erase(search_start_, end - search_start_);
    // The fragment moves up to where the query began, so this must read search_start_ before it is
    // reset. "a:b?x#y" becomes "a:b#y", with the "#" going from 5 to 3.
    if (hash_start_ != npos) hash_start_ = search_start_;
    search_start_ = npos;
    return;
  }
  // Only one leading "?" is dropped. A lone "?" goes on to reparse_query as empty text instead of
  // taking the removal branch above.
  if (value.front() == '?') value.remove_prefix(1);
  detail::Parser::reparse_query(*this, value);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    if (hash_start_ == npos) return;
    // The fragment is the last component, so cutting the string there moves no other offset.
    href_.resize(hash_start_);
    hash_start_ = npos;
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  detail::Parser::reparse_fragment(*this, value);
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  auto q = query();
  return q ? form_parse(*q) : std::vector<std::pair<std::string, std::string>>{};
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  std::string pair = form_encode(name);
  pair.push_back('=');
  pair += form_encode(value);
  if (search_start_ == npos) {
    // With no query, path_end() is the "#" or the end of the string, which puts the new "?" ahead
    // of any fragment.
    const std::size_t at = path_end();
    detail::Parser::insert_after_path(*this, at, "?" + pair);
    search_start_ = at;
    return;
  }
  const std::size_t end = hash_start_ != npos ? hash_start_ : href_.size();
  // The difference counts the "?" itself, so 1 means an empty query and needs no separator. For
  // "?a=1" it is 4, and the pair gets its "&".
  if (end - search_start_ > 1) pair.insert(pair.begin(), '&');
  detail::Parser::insert_after_path(*this, end, pair);
}

std::expected<Url, std::string> parse(std::string_view input) {
  return detail::Parser::parse(input, nullptr);
}

std::expected<Url, std::string> parse(std::string_view input, const Url& base) {
  return detail::Parser::parse(input, &base);
}

}  // namespace url
