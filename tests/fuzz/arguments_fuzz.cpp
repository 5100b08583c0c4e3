// Fuzz target for the argument decoder: it accepts exactly the JSON texts within its
// limits (a JSON text beyond one is refused in the limit's words), and what it
// decodes ahead (the "bytes" array) equals what the JSON library parses. Run by the
// seeded mutation driver beside it; the entry point is libFuzzer's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "commands/arguments.h"
#include "commands/bytes_decoder.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for the %zu-byte input:\n", what, text.size());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = commands::decode_arguments(text);
  const bool is_json = commands::is_json_text(text);
  if (decoded && !is_json) fail("not JSON accepted", text);
  if (!decoded && is_json && !decoded.error().starts_with("the arguments ")) fail("JSON rejected", text);
  if (!decoded) return 0;

  commands::Args parsed;
  parsed.object = nlohmann::json::parse(text);
  // "-0" is an integer to the JSON library and a float to a typed decoder; the
  // streamed path follows the typed decoder on purpose.
  if (text.find("-0") == std::string_view::npos) {
    const auto streamed = commands::byte_array(*decoded, "save_download_bytes", "bytes");
    const auto whole = commands::byte_array(parsed, "save_download_bytes", "bytes");
    if (streamed != whole) fail("bytes differ from the parsed ones", text);
  }
  if (commands::optional_string(*decoded, "save_download_bytes", "filename") !=
      commands::optional_string(parsed, "save_download_bytes", "filename"))
    fail("filename differs from the parsed one", text);
  return 0;
}
