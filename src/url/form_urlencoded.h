#pragma once

// application/x-www-form-urlencoded, as the URL Standard defines its parser and serializer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

std::vector<std::pair<std::string, std::string>> form_parse(std::string_view input);
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);
// The Standard's byte serializer: space becomes "+", everything outside
// ASCII alphanumerics and "*-._" is percent-encoded.
std::string form_encode(std::string_view value);

}  // namespace url
