#pragma once

// A URL as the WHATWG URL Standard defines it: parsed once into one serialisation
// string plus the offsets of its components, so every getter is a view or a short copy.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

namespace detail {
struct Parser;
}

class Url {
 public:
  // URL Standard API names; all return views/strings of the serialisation.
  std::string_view href() const { return href_; }
  std::string protocol() const;          // "https:"
  std::string_view scheme() const;       // "https"
  std::string_view username() const;
  std::string_view password() const;
  std::string host() const;              // hostname[:port]
  std::string_view hostname() const;     // "" when there is no host
  std::string port() const;              // "" when absent or default
  std::string_view pathname() const;
  std::string search() const;            // "" or "?..." as the Standard's getter
  std::string hash() const;              // "" or "#..."
  std::string origin() const;            // "null" for opaque origins
  bool has_host() const { return has_host_; }
  std::optional<std::uint16_t> port_number() const;     // explicit non-default port
  std::optional<std::uint16_t> effective_port() const;  // explicit port, else scheme default
  std::optional<std::string_view> query() const;        // raw query without "?", nullopt when null
  std::optional<std::string_view> fragment() const;     // raw fragment without "#"
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;               // http, https, ws, wss, ftp or file
  void set_pathname(std::string_view);   // Standard setter behaviour
  void set_search(std::string_view);
  void set_hash(std::string_view);
  // application/x-www-form-urlencoded view of the query
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  // Appends name=value, form-encoded, after the existing query, keeping the existing
  // query bytes exactly: null query -> "?pair", empty query ("?") -> "?pair",
  // non-empty -> "?old&pair". The fragment stays at the end.
  void append_query_pair(std::string_view name, std::string_view value);
  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct detail::Parser;
  Url() = default;

  static constexpr std::size_t npos = std::string::npos;

  // End of scheme, username, host and port (the path, or its "/." guard, starts there).
  std::size_t authority_end() const;
  std::size_t path_end() const;

  // scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
  // ["?" query] ["#" fragment]; offsets index into href_.
  std::string href_;
  std::size_t scheme_end_ = 0;      // the ':'
  std::size_t username_start_ = 0;
  std::size_t username_end_ = 0;    // ':' of a password, '@', or the host start
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::size_t pathname_start_ = 0;
  std::size_t search_start_ = npos; // the '?'
  std::size_t hash_start_ = npos;   // the '#'
  std::int32_t port_ = -1;          // -1: none (absent or the scheme's default)
  std::uint8_t scheme_kind_ = 0;    // detail::SchemeKind
  bool has_host_ = false;
  bool opaque_path_ = false;
};

std::expected<Url, std::string> parse(std::string_view input);
std::expected<Url, std::string> parse(std::string_view input, const Url& base);
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace url
