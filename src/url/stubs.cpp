// Temporary bodies so that other layers link while the parser is written.
#include "url/address_pattern.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

namespace url {
// scheme_end_ is the index of the colon, so the length is one more to include it: for "https:"
// that is 5 + 1 = 6.
std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }
// The view is made before substr, since std::string::substr would return a temporary and leave the
// result dangling. The result borrows href_ and is valid only while that string is unchanged.
std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
std::string_view Url::username() const { return {}; }
std::string_view Url::password() const { return {}; }
std::string Url::host() const { return {}; }
std::string_view Url::hostname() const { return {}; }
std::string Url::port() const { return {}; }
std::string_view Url::pathname() const { return {}; }
std::string Url::search() const { return {}; }
std::string Url::hash() const { return {}; }
std::string Url::origin() const { return "null"; }
std::optional<std::uint16_t> Url::port_number() const { return std::nullopt; }
std::optional<std::uint16_t> Url::effective_port() const { return std::nullopt; }
// nullopt stands for a null query, which differs from a present but empty one.
std::optional<std::string_view> Url::query() const { return std::nullopt; }
std::optional<std::string_view> Url::fragment() const { return std::nullopt; }
bool Url::is_special() const { return false; }
// The three setters leave href_ and the offsets as they are, so equality with other URLs is
// unaffected.
void Url::set_pathname(std::string_view) {}
void Url::set_search(std::string_view) {}
void Url::set_hash(std::string_view) {}
std::vector<std::pair<std::string, std::string>> Url::query_pairs() const { return {}; }
void Url::append_query_pair(std::string_view, std::string_view) {}
// Both overloads ignore their input and return the error side, so callers must test the result
// before using the Url.
std::expected<Url, std::string> parse(std::string_view) { return std::unexpected("not implemented"); }
std::expected<Url, std::string> parse(std::string_view, const Url&) { return std::unexpected("not implemented"); }
std::optional<std::uint16_t> default_port(std::string_view) { return std::nullopt; }
std::vector<std::pair<std::string, std::string>> form_parse(std::string_view) { return {}; }
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>&) { return {}; }
std::string form_encode(std::string_view) { return {}; }
std::expected<AddressPattern, std::string> AddressPattern::parse(std::string_view) {
  return std::unexpected("not implemented");
}
bool AddressPattern::matches(const Url&) const { return false; }
}  // namespace url
