/*
 * Reduces locale names to distinct dictionary names in one pass, keeping their order of
 * preference.
 */
#include "toolkit/spelling.h"

#include <algorithm>

namespace toolkit {

std::vector<std::string> spelling_languages(std::span<const std::string> locale_names) {
  std::vector<std::string> out;
  for (const std::string& name : locale_names) {
    // "de_DE.UTF-8" is cut at index 5 to "de_DE"; with neither mark, npos keeps the whole name.
    std::string language = name.substr(0, name.find_first_of(".@"));
    const bool plain = !language.empty() && std::ranges::all_of(language, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
    // Tested after the cut, so "C.UTF-8" is dropped too.
    if (!plain || language == "C" || language == "POSIX") continue;
    if (std::ranges::find(out, language) == out.end()) out.push_back(std::move(language));
  }
  return out;
}

}  // namespace toolkit
