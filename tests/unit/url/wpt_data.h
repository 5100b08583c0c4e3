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
#include "wpt_json.h"

namespace url_test {

inline nlohmann::json load_wpt(const std::string& name) {
  std::ifstream in(std::string(KWB_TEST_DATA_DIR) + "/wpt/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << name;
  return read_wpt_json(in);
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
