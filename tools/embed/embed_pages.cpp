// Build-time tool: compresses the shell's local pages with Brotli and writes the C++
// source of the embedded page table.
//   embed_pages OUTPUT.cpp PRODUCT_HOST /KEY=FILE...
#include <brotli/encode.h>

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "generated_source.h"

namespace {

constexpr std::string_view host_placeholder = "@KWB_PRODUCT_HOST@";

struct Page {
  std::string key;
  std::string text;
  std::vector<unsigned char> compressed;
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::expected<std::vector<unsigned char>, std::string> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                            reinterpret_cast<const uint8_t*>(text.data()), &size, out.data())) {
    return std::unexpected(std::string("brotli compression failed"));
  }
  out.resize(size);
  return out;
}

std::expected<Page, std::string> load_page(std::string_view argument, std::string_view host) {
  std::size_t equals = argument.find('=');
  if (equals == std::string_view::npos || equals == 0 || argument.front() != '/') {
    return std::unexpected("expected /KEY=FILE, got " + std::string(argument));
  }
  Page page{std::string(argument.substr(0, equals)), {}, {}};
  auto source = embed::read_file(std::string(argument.substr(equals + 1)));
  if (!source) {
    return std::unexpected(source.error());
  }
  page.text = replace_all(std::move(*source), host_placeholder, host);
  // A placeholder the tool does not know would reach the user as literal text.
  if (page.text.find("@KWB_") != std::string::npos) {
    return std::unexpected(page.key + " has an unknown @KWB_...@ placeholder");
  }
  auto compressed = brotli(page.text);
  if (!compressed) {
    return std::unexpected(page.key + ": " + compressed.error());
  }
  page.compressed = std::move(*compressed);
  return page;
}

std::string table_source(const std::vector<Page>& pages) {
  std::string out =
      "// Generated at build time by tools/embed/embed_pages from shell-static/; do not edit.\n"
      "#include \"app/embedded_pages.h\"\n\n"
      "namespace app {\nnamespace {\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += "// " + pages[i].key + "\n";
    out += "constexpr unsigned char page_" + std::to_string(i) + "[] = {";
    out += embed::byte_array(pages[i].compressed);
    out += "};\n\n";
  }
  out += "constexpr EmbeddedPage pages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += "    {\"" + pages[i].key + "\", page_" + std::to_string(i) + ", " + std::to_string(pages[i].text.size()) +
           "},\n";
  }
  out +=
      "};\n\n"
      "}  // namespace\n\n"
      "std::span<const EmbeddedPage> embedded_pages() { return pages; }\n\n"
      "}  // namespace app\n";
  return out;
}

std::expected<void, std::string> run(int argc, char** argv) {
  if (argc < 4) {
    return std::unexpected(std::string("usage: embed_pages OUTPUT.cpp PRODUCT_HOST /KEY=FILE..."));
  }
  std::vector<Page> pages;
  for (int i = 3; i < argc; ++i) {
    auto page = load_page(argv[i], argv[2]);
    if (!page) {
      return std::unexpected(page.error());
    }
    for (const Page& known : pages) {
      if (known.key == page->key) {
        return std::unexpected("duplicate key " + page->key);
      }
    }
    // Keys are spliced into a string literal of the generated source.
    if (page->key.find_first_of("\"\\\n") != std::string::npos) {
      return std::unexpected("key not allowed: " + page->key);
    }
    pages.push_back(std::move(*page));
  }
  return embed::write_file(argv[1], table_source(pages));
}

}  // namespace

int main(int argc, char** argv) {
  if (auto done = run(argc, argv); !done) {
    std::fprintf(stderr, "embed_pages: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
