/*
 * Builds the list of URLs that the benchmark measures parsers on. load_corpus takes the usable
 * inputs of the JSON test file first, appends a synthetic batch drawn from a seeded generator, and
 * then copies out the subset that url::parse accepts as http or https. With the same data file,
 * the entries and their order are the same in every run.
 */
#include "corpus.h"

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "url/url.h"

namespace url_bench {

namespace {

// A fixed pseudo-random sequence, so every run measures the same addresses.
struct Lcg {
  std::uint64_t state = 0x5eed;
  // Returns the upper 31 bits of the state, because the low bits of a generator modulo 2^64 repeat
  // with short periods.
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  // The result lies in 0..n-1; n must not be 0.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

std::vector<std::string> generated_addresses() {
  static const char* const kSections[] = {"course", "lesson", "practice", "exam", "notes",
                                          "library", "profile", "settings"};
  static const char* const kTabs[] = {"overview", "notes", "discussion", "grades"};
  static const char* const kSegments[] = {"chapter-3", "unit%202", "%E7%AC%AC%E4%B8%80%E8%AF%BE",
                                          "intro", "review", "video"};
  // All draws share this one generator, so adding, removing or reordering a call to below changes
  // every random choice after it.
  Lcg rng;
  std::vector<std::string> out;
  for (int i = 0; i < 800; ++i) {
    std::string u = rng.below(4) == 0 ? "https://vontaro.example" : "https://www.vontaro.example";
    u += "/app/";
    u += kSections[rng.below(8)];
    u += "/" + std::to_string(rng.below(100000));
    if (rng.below(2) == 0) u += std::string("/") + kSegments[rng.below(6)];
    if (rng.below(3) != 0) {
      u += "?tab=";
      u += kTabs[rng.below(4)];
      u += "&page=" + std::to_string(rng.below(50));
      if (rng.below(4) == 0) u += "&q=" + std::string("fractions+and+decimals");
    }
    if (rng.below(4) == 0) u += "#section-" + std::to_string(rng.below(20));
    out.push_back(std::move(u));
  }
  for (int i = 0; i < 60; ++i) {
    out.push_back("mailto:student" + std::to_string(rng.below(10000)) +
                  "@vontaro.example?subject=Homework%20question");
    // The offset keeps the number at eight digits, 10000000 to 99999999.
    out.push_back("tel:+86-10-" + std::to_string(10000000 + rng.below(90000000)));
  }
  for (int i = 0; i < 80; ++i) {
    out.push_back("http://127.0.0.1:8000/app?x=1&desktop_boot=" +
                  std::to_string(1734300000000ull + rng.below(1000000)));
  }
  out.push_back("https://www.vontaro.example/app/cache-reset?redirect=%2Fapp%2Fcourse%2F12%3Ftab%3D2"
                "&desktop_reset=1734300000000");
  return out;
}

}  // namespace

Corpus load_corpus(const std::string& data_dir) {
  // If the file cannot be opened, text stays empty and the JSON parse below throws, so no run goes
  // on with the generated addresses alone.
  std::ifstream in(data_dir + "/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Corpus corpus;
  for (const auto& t : nlohmann::json::parse(text.str())) {
    // Entries that are not objects carry no test, and a non-null base marks an input to be
    // resolved against another URL. A missing base counts as null.
    if (!t.is_object() || !t.value("base", nlohmann::json()).is_null()) continue;
    if (t.value("failure", false)) continue;
    corpus.all.push_back(t["input"].get<std::string>());
  }
  for (std::string& u : generated_addresses()) corpus.all.push_back(std::move(u));
  for (const std::string& u : corpus.all) {
    auto parsed = url::parse(u);
    if (parsed && (parsed->scheme() == "http" || parsed->scheme() == "https")) {
      corpus.http.push_back(u);
    }
  }
  return corpus;
}

}  // namespace url_bench
