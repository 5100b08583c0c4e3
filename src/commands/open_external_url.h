#pragma once
// Body of open_external_url: web, mail and telephone addresses go to the system's
// default handler for their scheme; nothing else is opened.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace commands {

// Hands a URL to the system; the error is the opener's description of the failure.
using UrlOpener = std::function<std::expected<void, std::string>(std::string_view url)>;

// The opener receives the serialisation of the parsed URL that passed the scheme
// check, so what the system opens is exactly what was checked.
std::expected<void, std::string> open_external_url(std::string_view url_text, const UrlOpener& opener);

}  // namespace commands
