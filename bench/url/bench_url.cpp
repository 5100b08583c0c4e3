// ns per URL for this library, GLib's g_uri_parse and libcurl's URL API on the same
// corpus in the same run. After Google Benchmark's own table it prints the medians
// per URL and the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "corpus.h"
#include "parsers.h"

namespace {

// Loaded on the first call and shared from then on, so each parser is timed on the same URLs.
const url_bench::Corpus& corpus() {
  static const url_bench::Corpus c = url_bench::load_corpus(KWB_WPT_DATA_DIR);
  return c;
}

// 0 picks the whole corpus, any other value its http(s) part; the benchmark arguments and the
// summary columns use the same numbering.
const std::vector<std::string>& part(int which) { return which == 0 ? corpus().all : corpus().http; }

template <class Parse>
void run(benchmark::State& state, Parse&& parse) {
  // Fetched ahead of the timed loop, which keeps a first-use load of the corpus out of the
  // measurement.
  const auto& urls = part(static_cast<int>(state.range(0)));
  std::size_t ok = 0;
  for (auto _ : state) {
    for (const std::string& u : urls) ok += parse(u) ? 1 : 0;
  }
  benchmark::DoNotOptimize(ok);
  state.SetLabel(state.range(0) == 0 ? "all" : "http(s)");
  state.counters["URLs"] = static_cast<double>(urls.size());
  // ok adds up over all iterations, so 600 successes in 3 passes are shown as 200 per pass.
  state.counters["parsed"] = static_cast<double>(ok / static_cast<std::size_t>(state.iterations()));
}

void BM_url(benchmark::State& state) { run(state, url_bench::parse_with_url); }
void BM_glib(benchmark::State& state) { run(state, url_bench::parse_with_glib); }
void BM_curl(benchmark::State& state) {
  // Built once outside the loop and passed by reference, so its setup is not timed.
  url_bench::CurlParser parser;
  run(state, parser);
}

// The repetitions make the library report the median that SummaryReporter picks up, and its
// conversion to nanoseconds relies on the microsecond unit.
BENCHMARK(BM_url)->Arg(0)->Arg(1)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_glib)->Arg(0)->Arg(1)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_curl)->Arg(0)->Arg(1)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// Keeps the median of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      const std::string name = r.run_name.function_name;  // BM_url, ...
      const int which = r.run_name.args == "0" ? 0 : 1;
      const double us = r.GetAdjustedCPUTime();  // CPU time: steadier on a shared machine
      // The time covers one pass over the part: 500 us for 1000 URLs gives 500 ns each. Dropping
      // "BM_" leaves the key that print_summary looks up.
      ns_per_url_[{name.substr(3), which}] = us * 1000.0 / static_cast<double>(part(which).size());
    }
  }
  void print_summary() const {
    std::printf("\nmedian CPU ns per URL (%zu URLs, of which %zu http(s))\n", corpus().all.size(),
                corpus().http.size());
    std::printf("%-8s %10s %10s\n", "", "all", "http(s)");
    for (const char* lib : {"url", "glib", "curl"}) {
      std::printf("%-8s %10.1f %10.1f\n", lib, value(lib, 0), value(lib, 1));
    }
    for (const char* other : {"glib", "curl"}) {
      // Below 1 means this library took less time than the other.
      std::printf("url / %-4s %8.2f %10.2f\n", other, value("url", 0) / value(other, 0),
                  value("url", 1) / value(other, 1));
    }
  }

 private:
  // A benchmark that did not run, for example one filtered out, reads as 0.
  double value(const std::string& lib, int which) const {
    auto it = ns_per_url_.find({lib, which});
    return it == ns_per_url_.end() ? 0.0 : it->second;
  }
  std::map<std::pair<std::string, int>, double> ns_per_url_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The medians exist only once the benchmarks have run.
  reporter.print_summary();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
