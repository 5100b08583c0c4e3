#pragma once

// Reading the Web Platform Tests data files and reporting one line per file.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.h"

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

inline nlohmann::json load_wpt(const std::string& name) {
  std::ifstream in(std::string(KWB_TEST_DATA_DIR) + "/wpt/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << name;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
}

// The URL API's getter of the component named as in the data files.
inline std::string component(const url::Url& u, const std::string& name) {
  if (name == "href") return std::string(u.href());
  if (name == "protocol") return u.protocol();
  if (name == "username") return std::string(u.username());
  if (name == "password") return std::string(u.password());
  if (name == "host") return u.host();
  if (name == "hostname") return std::string(u.hostname());
  if (name == "port") return u.port();
  if (name == "pathname") return std::string(u.pathname());
  if (name == "search") return u.search();
  if (name == "hash") return u.hash();
  if (name == "origin") return u.origin();
  ADD_FAILURE() << "unknown component " << name;
  return {};
}

// Counts the cases of one data file, prints its summary line and fails on every
// case that fails and is not in `known` (input -> reason).
class Tally {
 public:
  Tally(std::string file, std::map<std::string, std::string> known = {})
      : file_(std::move(file)), known_(std::move(known)) {}

  void pass() { ++total_; }
  void fail(const std::string& input, const std::string& detail) {
    ++total_;
    ++failed_;
    if (auto it = known_.find(input); it != known_.end()) {
      std::cout << "  known failure " << nlohmann::json(input).dump() << ": " << it->second
                << "\n";
      return;
    }
    ADD_FAILURE() << file_ << ": " << nlohmann::json(input).dump() << ": " << detail;
  }
  // A failure whose reason is known and stated (see the callers).
  void known(const std::string& input, const std::string& reason) {
    ++total_;
    ++failed_;
    std::cout << "  known failure " << nlohmann::json(input).dump() << ": " << reason << "\n";
  }
  void check(bool ok, const std::string& input, const std::string& detail) {
    if (ok) {
      pass();
    } else {
      fail(input, detail);
    }
  }
  ~Tally() {
    std::cout << file_ << ": " << (total_ - failed_) << " of " << total_ << " passed\n";
  }

 private:
  std::string file_;
  std::map<std::string, std::string> known_;
  int total_ = 0;
  int failed_ = 0;
};

}  // namespace url_test
