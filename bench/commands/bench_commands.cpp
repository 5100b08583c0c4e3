// Throughput of the argument decode for save_download_bytes (per byte of JSON text)
// and of the save into a folder, at 10 MiB and 100 MiB of file content.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "commands/arguments.h"
#include "commands/bytes_decoder.h"
#include "commands/save_download.h"

namespace {

// Resident memory of this process in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// {"bytes":[...],"filename":"report.bin"} for random content, as a page sends it.
const std::string& argument_text(std::size_t file_bytes) {
  static std::map<std::size_t, std::string> texts;
  auto& text = texts[file_bytes];
  if (text.empty()) {
    std::mt19937 random(7);
    text.reserve(file_bytes * 4 + 64);
    text = "{\"bytes\":[";
    for (std::size_t i = 0; i < file_bytes; ++i) {
      if (i) text.push_back(',');
      text += std::to_string(random() & 0xFF);
    }
    text += "],\"filename\":\"report.bin\"}";
  }
  return text;
}

void decode_streamed(benchmark::State& state) {
  const std::size_t file_bytes = static_cast<std::size_t>(state.range(0));
  const std::string& text = argument_text(file_bytes);
  double growth = 0;
  for (auto _ : state) {
    const double before = resident_bytes();
    auto args = commands::decode_arguments(text);
    auto bytes = commands::byte_array(*args, "save_download_bytes", "bytes");
    growth = resident_bytes() - before;
    if (!bytes || bytes->size() != file_bytes) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["json_MB"] = static_cast<double>(text.size()) / 1e6;
  // Memory held after the decode per byte of file content: 1.0 means held once.
  state.counters["resident_per_byte"] = growth / static_cast<double>(file_bytes);
}

// The same through a full JSON tree, for comparison.
void decode_tree(benchmark::State& state) {
  const std::size_t file_bytes = static_cast<std::size_t>(state.range(0));
  const std::string& text = argument_text(file_bytes);
  for (auto _ : state) {
    commands::Args args;
    args.object = nlohmann::json::parse(text);
    auto bytes = commands::byte_array(args, "save_download_bytes", "bytes");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void save(benchmark::State& state) {
  const std::size_t file_bytes = static_cast<std::size_t>(state.range(0));
  std::string templ = (std::filesystem::temp_directory_path() / "kwb-bench-XXXXXX").string();
  const std::filesystem::path folder = mkdtemp(templ.data());
  const std::vector<unsigned char> content(file_bytes, 0x5A);
  for (auto _ : state) {
    auto path = commands::save_download_into(folder, content, "report.bin");
    if (!path) state.SkipWithError(path.error().c_str());
    state.PauseTiming();
    std::filesystem::remove(*path);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
}

constexpr int64_t MiB = 1 << 20;

}  // namespace

// The decode is single-threaded and CPU-bound: its rate is per CPU second, so that
// other load on a shared machine does not count against it (wall time is shown too).
BENCHMARK(decode_streamed)->Arg(10 * MiB)->Arg(100 * MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_tree)->Arg(10 * MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(save)->Arg(10 * MiB)->Arg(100 * MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
