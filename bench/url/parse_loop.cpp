// Parses the corpus N times with one library, for instruction counts under callgrind:
//   url_parse_loop <url|glib|curl> <all|http> <N>
// The loop runs inside kwb_parse_loop, so callgrind's --toggle-collect=kwb_parse_loop
// counts only the parsing; a first pass outside it loads what each library loads once.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.h"
#include "parsers.h"

namespace {

template <class Parse>
std::size_t pass(const std::vector<std::string>& urls, Parse&& parse) {
  std::size_t ok = 0;
  for (const std::string& u : urls) ok += parse(u) ? 1 : 0;
  return ok;
}

}  // namespace

std::size_t passes(const std::string& lib, const std::vector<std::string>& urls, int n,
                   url_bench::CurlParser& curl) {
  std::size_t ok = 0;
  for (int i = 0; i < n; ++i) {
    if (lib == "url") ok += pass(urls, url_bench::parse_with_url);
    if (lib == "glib") ok += pass(urls, url_bench::parse_with_glib);
    if (lib == "curl") ok += pass(urls, curl);
  }
  return ok;
}

extern "C" __attribute__((noinline)) std::size_t kwb_parse_loop(
    const std::string& lib, const std::vector<std::string>& urls, int n,
    url_bench::CurlParser& curl) {
  return passes(lib, urls, n, curl);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <url|glib|curl> <all|http> <N>\n", argv[0]);
    return 2;
  }
  const std::string lib = argv[1];
  if (lib != "url" && lib != "glib" && lib != "curl") {
    std::fprintf(stderr, "unknown library %s\n", argv[1]);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const url_bench::Corpus corpus = url_bench::load_corpus(KWB_WPT_DATA_DIR);
  const auto& urls = std::string(argv[2]) == "http" ? corpus.http : corpus.all;
  const int n = std::atoi(argv[3]);
  url_bench::CurlParser curl;
  passes(lib, urls, 1, curl);  // warm-up, outside the collected function
  const std::size_t ok = kwb_parse_loop(lib, urls, n, curl);
  std::printf("%s: %d x %zu URLs, %zu parsed\n", lib.c_str(), n, urls.size(), ok / (n > 0 ? n : 1));
  curl_global_cleanup();
  return 0;
}
