#include "app/embedded_pages.h"

#include <brotli/decode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/utf8.h"
#include "url/percent_encode.h"

namespace app {
namespace {

// "%" not followed by two hex digits stays as it is, as URL percent-decoding does.
std::string percent_decode(std::string_view text) {
  std::string out;
  url::detail::append_percent_decoded(out, text);
  return out;
}

const EmbeddedPage* find_page(std::string_view key) {
  for (const EmbeddedPage& page : embedded_pages()) {
    if (page.key == key) return &page;
  }
  return nullptr;
}

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::string local_page_name(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = platform::replace_invalid_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

const EmbeddedPage& resolve_local_page(std::string_view path) {
  const std::string name = local_page_name(path);
  for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html"}) {
    if (const EmbeddedPage* page = find_page(key)) return *page;
  }
  if (const EmbeddedPage* page = find_page("/index.html")) return *page;
  // The build always embeds the boot page; without it there is nothing sound to serve.
  std::fputs("内置页面表缺少 /index.html\n", stderr);
  std::abort();
}

std::expected<std::string, std::string> decompress(const EmbeddedPage& page) {
  constexpr std::string_view failed = "解压内置页面失败：";
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::unexpected(std::string(failed) + "out of memory");
  }
  std::string out(page.size, '\0');
  std::size_t available_in = page.compressed.size();
  const std::uint8_t* next_in = page.compressed.data();
  // One byte of room beyond the recorded size, so a stream that is longer than recorded
  // shows itself instead of stopping exactly at the end of the buffer.
  out.push_back('\0');
  std::size_t available_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    return std::unexpected(std::string(failed) + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(std::string(failed) + "stream is truncated or longer than " + std::to_string(page.size) +
                           " bytes");
  }
  if (available_in != 0) {
    return std::unexpected(std::string(failed) + "trailing bytes after the stream");
  }
  const std::size_t written = out.size() - available_out;
  if (written != page.size) {
    return std::unexpected(std::string(failed) + "decompressed " + std::to_string(written) + " bytes, expected " +
                           std::to_string(page.size));
  }
  out.resize(written);
  return out;
}

}  // namespace app
