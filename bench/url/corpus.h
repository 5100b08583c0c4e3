#pragma once

// The URL benchmark's corpus: the valid absolute inputs of urltestdata.json and a
// generated set of addresses such as the shell meets.

#include <string>
#include <vector>

namespace url_bench {

struct Corpus {
  std::vector<std::string> all;
  std::vector<std::string> http;  // the http(s) part of `all`
};

// Reads urltestdata.json from `data_dir` (tests/data/wpt).
Corpus load_corpus(const std::string& data_dir);

}  // namespace url_bench
