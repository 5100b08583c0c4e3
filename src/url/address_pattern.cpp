/*
 * Parses an address pattern into scheme, host, port and path rule, and tests URLs against them.
 * Parsing first removes the pattern syntax, then sends the remaining text through the ordinary URL
 * parser, so both sides of a later comparison have the same normalised form. Whatever falls
 * outside the small supported syntax is refused with one fixed error, not ignored.
 */
#include "url/address_pattern.h"

namespace url {

namespace {

constexpr const char* kBadPattern = "invalid address pattern";

bool is_pattern_syntax(char c) {
  return c == '*' || c == '(' || c == ')' || c == '{' || c == '}' || c == '+';
}

// The authority of a pattern with escapes resolved ("[\:\:1]" is "[::1]"). Named
// groups, wildcards and regular expressions are outside what we support.
std::expected<std::string, std::string> unescape_authority(std::string_view in) {
  std::string out;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\\') {
      if (i + 1 == in.size()) return std::unexpected(kBadPattern);
      // The escaped character is taken literally and skips the checks below, so an escaped bracket
      // does not change inside_brackets.
      out.push_back(in[++i]);
      continue;
    }
    if (is_pattern_syntax(c) || c == '@') return std::unexpected(kBadPattern);
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    if (c == ':' && inside_brackets) return std::unexpected(kBadPattern);  // a named group
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::expected<AddressPattern, std::string> AddressPattern::parse(std::string_view pattern) {
  const std::size_t sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::unexpected(kBadPattern);
  const std::string_view scheme = pattern.substr(0, sep);
  std::string_view rest = pattern.substr(sep + 3);

  // With none of these characters present the length is npos, and substr takes all that remains as
  // the authority.
  const std::size_t authority_len = rest.find_first_of("/?#");
  const std::string_view raw_authority = rest.substr(0, authority_len);
  rest.remove_prefix(raw_authority.size());
  auto authority = unescape_authority(raw_authority);
  if (!authority) return std::unexpected(authority.error());
  if (authority->empty()) return std::unexpected(kBadPattern);

  // Query and fragment parts may only say "anything".
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  rest.remove_prefix(path.size());
  // rest starts with "?" or "#" on each round. For "?*#*" the first part is "*" up to the "#", and
  // the second round checks the "*" after it.
  while (!rest.empty()) {
    const std::size_t next = rest.find('#', 1);
    const std::string_view part = rest.substr(1, next == std::string_view::npos ? next : next - 1);
    if (!part.empty() && part != "*") return std::unexpected(kBadPattern);
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
  }

  AddressPattern result;
  if (path.empty() || path == "/" || path == "*" || path == "/*") {
    result.path_prefix_.clear();
  } else {
    result.path_exact_ = path.back() != '*';
    if (!result.path_exact_) path.remove_suffix(1);
    for (char c : path) {
      if (is_pattern_syntax(c) || c == ':' || c == '\\') return std::unexpected(kBadPattern);
    }
  }

  // Scheme, host, port and path are normalised by the URL parser itself.
  std::string text(scheme);
  text += "://";
  text += *authority;
  text += path.empty() || path.front() != '/' ? "/" : "";
  text += path;
  auto parsed = url::parse(text);
  if (!parsed || !parsed->has_host()) return std::unexpected(kBadPattern);
  // Lower-casing keeps the length, so a different length means the parser took something other
  // than the text before "://" as the scheme.
  if (parsed->scheme().size() != scheme.size()) return std::unexpected(kBadPattern);
  result.scheme_ = std::string(parsed->scheme());
  result.hostname_ = std::string(parsed->hostname());
  result.port_ = parsed->effective_port();
  if (!path.empty() && !(path == "/" || path == "*" || path == "/*")) {
    result.path_prefix_ = std::string(parsed->pathname());
  }
  return result;
}

bool AddressPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_ || !url.has_host() || url.hostname() != hostname_ ||
      url.effective_port() != port_) {
    return false;
  }
  // This comes before the exact comparison, since an empty prefix stands for every path and not
  // for an empty one.
  if (path_prefix_.empty()) return true;
  const std::string_view path = url.pathname();
  return path_exact_ ? path == path_prefix_ : path.starts_with(path_prefix_);
}

}  // namespace url
