#pragma once
// The shell's own local pages (boot, splash, offline), compiled in Brotli-compressed and
// served on the internal origin.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace app {

struct EmbeddedPage {
  std::string_view key;                       // path with a leading "/", e.g. "/splash.html"
  std::span<const unsigned char> compressed;  // Brotli stream
  std::size_t size;                           // bytes once decompressed
};

// "/index.html", "/splash.html", "/offline.html"; read-only for the life of the process.
std::span<const EmbeddedPage> embedded_pages();

// The page name a request path asks for (query and fragment already removed): one
// trailing "/" removed, percent-decoded (invalid UTF-8 becomes U+FFFD), the leading "/"
// dropped, and "index.html" for an empty path.
std::string local_page_name(std::string_view path);

// The page served for a request path: "/"+name, "/"+name+".html", "/"+name+"/index.html",
// then "/index.html", so every path yields a page.
const EmbeddedPage& resolve_local_page(std::string_view path);

std::expected<std::string, std::string> decompress(const EmbeddedPage& page);

}  // namespace app
