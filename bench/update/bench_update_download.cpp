// Downloads and verifies a large signed update from the local HTTPS service, in turn
// with `curl` fetching the same file plus `minisign -V` verifying it, and reports the
// medians; then measures the peak memory of one download in a fresh process.
//
//   bench_update_download [--size-mb N] [--runs N] [--legacy]
//
// --legacy signs with minisign's legacy algorithm (over the bytes) instead of the
// prehashed default.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "update/protocol/updater.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Kibibytes of a /proc/self/status field such as "VmRSS" or "VmHWM".
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line[std::strlen(field)] == ':') return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

update::Updater make_updater(const std::string& pubkey, const std::string& ca_file) {
  update::Settings s;
  s.endpoints = {"https://127.0.0.1/unused"};
  s.pubkey = pubkey;
  s.ca_file = ca_file;
  s.current_version = "1.0.8";
  s.bundle_type = "appimage";
  return update::create(s).value();
}

std::expected<std::uint64_t, std::string> our_download(const update::Updater& updater, const update::Update& u) {
  std::uint64_t received = 0;
  auto bytes = update::download(
      updater, u, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, [] {}, {});
  if (!bytes) return std::unexpected(bytes.error());
  return received;
}

// Child mode: idle RSS after the updater is set up, then the peak after one download.
int rss_child(const std::string& url, const std::string& pubkey, const std::string& signature,
              const std::string& ca_file) {
  const auto updater = make_updater(pubkey, ca_file);
  update::Update u{"1.0.8", "1.0.9", url, signature, {}, {}, {}};
  // Warm up the HTTP client and TLS library with a small request so that their one-off
  // allocations count as idle.
  update::Update warm = u;
  warm.url = url + ".small";
  (void)our_download(updater, warm);
  const long idle = status_kib("VmRSS");
  auto r = our_download(updater, u);
  // An endless answer must fail at the download's ceiling.
  const bool endless = url.ends_with("/endless");
  if (!r != endless || (endless && r.error().find("bytes the updater accepts") == std::string::npos)) {
    std::fprintf(stderr, "download: %s\n", r ? "not stopped at the ceiling" : r.error().c_str());
    return 1;
  }
  std::printf("%ld %ld\n", idle, status_kib("VmHWM"));
  return 0;
}

// Idle and peak resident memory of a child download of `url`, in KiB.
std::expected<std::pair<long, long>, std::string> child_peak(const std::string& url, const fixture::Service& svc,
                                                             const std::string& signature) {
  auto child = fixture::run({"/proc/self/exe", "--rss-child", url, svc.key.pubkey_base64(), signature,
                             svc.ca_file.string()});
  long idle = 0, peak = 0;
  if (child.status != 0 || std::sscanf(child.output.c_str(), "%ld %ld", &idle, &peak) != 2)
    return std::unexpected(child.output);
  return std::pair{idle, peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--rss-child") return rss_child(argv[2], argv[3], argv[4], argv[5]);

  std::size_t size_mb = 100;
  int runs = 5;
  bool legacy = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--legacy") legacy = true;
    else if (arg == "--size-mb" && i + 1 < argc) size_mb = std::strtoul(argv[++i], nullptr, 10);
    else if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
  }
  const std::size_t size = size_mb * 1000 * 1000;

  auto& svc = fixture::service();
  {
    std::vector<char> data(size);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const auto v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    fixture::write_file(svc.root / "big.bin", std::string_view(data.data(), data.size()));
  }
  fixture::write_file(svc.root / "big.bin.small", "warm-up");
  const std::string signature = fixture::sign(svc.key, svc.root / "big.bin", legacy);
  svc.set_routes({{"/big.bin", {{"file", "big.bin"}}}, {"/big.bin.small", {{"file", "big.bin.small"}}},
                  {"/endless", {{"endless", true}}}, {"/endless.small", {{"file", "big.bin.small"}}}});
  const std::string url = svc.url("/big.bin");
  const auto updater = make_updater(svc.key.pubkey_base64(), svc.ca_file.string());
  const update::Update u{"1.0.8", "1.0.9", url, signature, {}, {}, {}};
  const auto out = svc.temp.path / "curl.bin";

  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto r = our_download(updater, u);
    ours.push_back(seconds_since(start));
    if (!r || *r != size) {
      std::fprintf(stderr, "updater download failed: %s\n", r ? "short" : r.error().c_str());
      return 1;
    }

    start = Clock::now();
    auto c = fixture::run({KWB_CURL, "-sS", "--fail", "--http1.1", "--cacert", svc.ca_file.string(), "-o",
                           out.string(), url});
    auto m = fixture::run({KWB_MINISIGN, "-V", "-q", "-p", svc.key.public_file.string(), "-x",
                           (svc.root / "big.bin.minisig").string(), "-m", out.string()});
    theirs.push_back(seconds_since(start));
    if (c.status != 0 || m.status != 0) {
      std::fprintf(stderr, "curl/minisign failed: %s%s\n", c.output.c_str(), m.output.c_str());
      return 1;
    }
    std::filesystem::remove(out);
  }

  // Peak memory in a fresh process, so earlier runs do not raise the high-water mark;
  // then that of a service that never stops sending.
  auto measured = child_peak(url, svc, signature);
  auto endless = child_peak(svc.url("/endless"), svc, signature);
  if (!measured || !endless) {
    std::fprintf(stderr, "memory run failed: %s\n", (measured ? endless : measured).error().c_str());
    return 1;
  }
  const auto [idle, peak] = *measured;

  const double mine = median(ours), ref = median(theirs);
  const double above_idle = static_cast<double>(peak - idle) * 1024.0;
  std::printf("file: %zu MB, runs: %d, signature: %s\n", size_mb, runs, legacy ? "legacy" : "prehashed");
  std::printf("updater download+verify   median %.3f s  (%.0f MB/s)\n", mine, size / mine / 1e6);
  std::printf("curl + minisign -V        median %.3f s  (%.0f MB/s)\n", ref, size / ref / 1e6);
  std::printf("time ratio (updater / curl+minisign): %.2f  (goal <= 1.2)\n", mine / ref);
  std::printf("peak RSS: idle %.1f MiB, peak %.1f MiB, above idle %.2f x file size  (goal <= 1.3)\n", idle / 1024.0,
              peak / 1024.0, above_idle / static_cast<double>(size));
  std::printf("endless download: failed at the %llu MiB ceiling, peak RSS above idle %.1f MiB\n",
              static_cast<unsigned long long>(updater.settings.max_download_bytes >> 20),
              (endless->second - endless->first) / 1024.0);
  return 0;
}
