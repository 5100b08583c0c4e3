// Runs a fuzz target without libFuzzer: every file of the corpus folders once, then
// a fixed number of seeded mutations of them (byte edits from an alphabet that
// favours JSON's own characters and the bytes that have fooled decoders: NUL, a
// byte order mark, high bytes). The same seed gives the same inputs, so a failure
// under CTest repeats.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string text, const std::vector<std::string>& corpus, std::mt19937_64& random) {
  static const std::string pieces[] = {
      "0", "1", "7", "25", "255", "256", "-", "+", ".", "e", "E", ",", ":", "[", "]", "{", "}", "\"", "\\",
      " ", "\n", "\t", "true", "false", "null", "\"bytes\"", "\"filename\"", std::string(1, '\0'),
      "\xEF\xBB\xBF", "\xC3\xA9", "\xFF", "\x01", "\\u0000", "\\ud800", "1e400", "-0", "[]", "{}",
  };
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = random() % (text.size() + 1);
    const std::string& piece = pieces[random() % std::size(pieces)];
    switch (random() % 5) {
      case 0: text.insert(at, piece); break;
      case 1: if (at < text.size()) text.erase(at, 1 + random() % 3); break;
      case 2: if (at < text.size()) text.replace(at, 1, piece); break;
      case 3: {  // splice in a slice of another input
        const std::string& other = corpus[random() % corpus.size()];
        const std::size_t from = random() % (other.size() + 1);
        text.insert(at, other.substr(from, random() % 16));
        break;
      }
      default: if (at < text.size()) text[at] = static_cast<char>(random()); break;
    }
  }
  return text;
}

}  // namespace

// Usage: driver ITERATIONS FOLDER...
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ITERATIONS CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  const long iterations = std::strtol(argv[1], nullptr, 10);
  std::vector<std::string> corpus;
  for (int i = 2; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      std::ifstream in(entry.path(), std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "the corpus is empty\n");
    return 2;
  }
  for (const auto& input : corpus) run(input);
  std::mt19937_64 random(20261216);
  for (long i = 0; i < iterations; ++i) run(mutate(corpus[random() % corpus.size()], corpus, random));
  std::printf("%zu corpus inputs and %ld mutations: no disagreement\n", corpus.size(), iterations);
  return 0;
}
