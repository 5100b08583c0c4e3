#pragma once
// Which spelling dictionaries editable fields are checked with.

#include <span>
#include <string>
#include <vector>

namespace toolkit {

// The dictionary names ("de_DE", "de") of the user's locale, from the locale names
// the system gives in order of preference ("de_DE.UTF-8", "de_DE", "de", "C"):
// encodings and modifiers dropped, the C and POSIX locales left out, each once.
std::vector<std::string> spelling_languages(std::span<const std::string> locale_names);

// Where the locale's languages have no dictionary.
inline constexpr const char* fallback_spelling_language = "en_US";

}  // namespace toolkit
