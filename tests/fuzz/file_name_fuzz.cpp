// Fuzz target for the cleaning of a page's suggested download name. Whatever the
// page sends, the name that reaches the Downloads folder holds no path separator,
// control character or format character, does not start with a dot, is never empty,
// and each of its numbered candidates fits the name limit.
#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/file_name.h"
#include "platform/utf8.h"

namespace {

// The longest name, in bytes, that the file systems students save to accept.
constexpr std::size_t name_limit = 255;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view name) {
  std::fprintf(stderr, "%s: the %zu-byte input\n", what, input.size());
  std::fwrite(input.data(), 1, input.size(), stderr);
  std::fprintf(stderr, "\ngave the name\n");
  std::fwrite(name.data(), 1, name.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

void check_name(std::string_view input, const std::string& name) {
  if (name.empty()) fail("empty name", input, name);
  if (name.front() == '.') fail("the name starts with a dot", input, name);
  for (std::size_t i = 0; i < name.size();) {
    const auto step = platform::utf8_step(std::string_view(name).substr(i));
    if (step.valid) {
      const char32_t c = platform::utf8_decode(std::string_view(name).substr(i), step.length);
      if (c == U'/' || c == U'\\') fail("a path separator in the name", input, name);
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) fail("a control character in the name", input, name);
      if (u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR)
        fail("a format character in the name", input, name);
    }
    i += step.length;
  }
  const auto parts = commands::split_file_name(name);
  for (const std::uint64_t counter : {0ULL, 7ULL, 18446744073709551615ULL}) {
    const std::string candidate = commands::candidate_name(parts, counter, name_limit);
    if (candidate.empty() || candidate.size() > name_limit) fail("a candidate outside the name limit", input, candidate);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_name(input, commands::clean_file_name(input));
  // A long name loses its middle before the cleaning: wherever the cut falls, the
  // name is as clean (the ends kept short here, so that the inputs reach it).
  check_name(input, commands::clean_file_name(input, 8));
  return 0;
}
