#pragma once

// Reading a Web Platform Tests data file into JSON, without GoogleTest, so that the
// fuzz targets that mutate the same data read it the same way.

#include <istream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace url_test {

// The data is written for script engines, whose strings may hold lone surrogates; the
// URL API sees them as U+FFFD (USVString), and so do we, since UTF-8 cannot carry them.
inline std::string replace_lone_surrogate_escapes(const std::string& json) {
  auto surrogate_at = [&json](std::size_t i) -> int {  // 1 high, 2 low, 0 neither
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return 0;
    const unsigned v = std::stoul(json.substr(i + 2, 4), nullptr, 16);
    return v >= 0xD800 && v <= 0xDBFF ? 1 : v >= 0xDC00 && v <= 0xDFFF ? 2 : 0;
  };
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out.push_back(json[i++]);
      continue;
    }
    const int kind = surrogate_at(i);
    if (kind == 1 && surrogate_at(i + 6) == 2) {
      out.append(json, i, 12);
      i += 12;
    } else if (kind != 0) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(json, i, 2);  // any other escape, "\\\\" included
      i += 2;
    }
  }
  return out;
}

inline nlohmann::json read_wpt_json(std::istream& in) {
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
}

}  // namespace url_test
