#pragma once
// The start URL (the environment's override or the product's /app page), the boot
// timestamp and the boot URL built from them, and the reachability check.

#include <expected>
#include <string>

#include "url/url.h"

namespace shell {

inline constexpr const char* start_url_variable = "KWB_KESTRIN_DESKTOP_URL";

std::string default_start_url();
// Read afresh on every call: the variable's value when it is valid UTF-8 and not
// blank (it is returned untrimmed), else the default start URL.
std::string resolve_start_url();
// Milliseconds since 1970 as decimal text; "0" for a clock before 1970.
std::string boot_timestamp();
// The start URL with desktop_boot=<timestamp> appended after its own pairs.
// Error: "invalid url: " and the parser's reason.
std::expected<url::Url, std::string> build_boot_url();
// True for non-http(s) URLs without any network activity; otherwise whether some
// resolved address accepts a TCP connection within 3 seconds: the host's on a direct
// route, the proxy's where the desktop's proxy settings name one for the URL.
bool reachable(const url::Url& address);

}  // namespace shell
