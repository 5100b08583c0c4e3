#pragma once
// Text as a JSON string literal, which is also a script string literal.

#include <string>
#include <string_view>

namespace toolkit {

std::string json_string(std::string_view text);

}  // namespace toolkit
