// Differential fuzzing of the url layer against the URL Standard's reference
// implementation (reference/reference.js, run by Node). Inputs are seeded mutations
// of the conformance data and of the corpus in corpus/url/; every input goes through
// both sides and every answer must be equal:
//   url      url::parse, with and without a base: the eleven getters, or the failure
//   form     form_parse and form_serialize against URLSearchParams
//   pattern  AddressPattern against its rule: an address matches "scheme://host:port/*"
//            exactly when the reference gives both the same scheme, host and port
// Mutations work on code points, so every input is a string that a script can hold.
// Hosts with code points whose UTS #46 status is newer than ICU 72's Unicode 15.0 may
// be answered differently; they are counted apart and do not fail the run.
//
// Usage: fuzz_url_reference url|form|pattern INPUTS [SEED]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/utf8.h"
#include "url/address_pattern.h"
#include "url/form_urlencoded.h"
#include "url/url.h"
#include "unicode_versions.h"
#include "wpt_json.h"

namespace {

using Json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kBatch = 20000;
constexpr int kShown = 10;

Json wpt(const std::string& name) {
  std::ifstream in(std::string(KWB_TEST_DATA_DIR) + "/wpt/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + name);
  return url_test::read_wpt_json(in);
}

// Every line of every file in the corpus folder is one JSON value.
std::vector<Json> corpus(const std::string& kind) {
  std::vector<Json> out;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KWB_FUZZ_DIR) + "/corpus/" + kind)) {
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto step = platform::utf8_step(text.substr(i));
    out.push_back(step.valid ? platform::utf8_decode(text.substr(i), step.length) : U'\uFFFD');
    i += step.length;
  }
  return out;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) platform::append_code_point(out, c);
  return out;
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<std::string>& pieces) : random_(seed) {
    for (const auto& p : pieces) pieces_.push_back(code_points(p));
  }

  std::size_t below(std::size_t n) { return n == 0 ? 0 : random_() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }

  // One to four edits: insert or put in a piece, delete a run, splice in a slice of
  // another seed, flip the case of a letter, or put in any code point.
  std::string mutate(std::string_view seed, const std::vector<std::string>& others) {
    std::u32string text = code_points(seed);
    const int edits = 1 + static_cast<int>(below(4));
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = below(text.size() + 1);
      switch (below(6)) {
        case 0: text.insert(at, pick(pieces_)); break;
        case 1: if (at < text.size()) text.replace(at, 1, pick(pieces_)); break;
        case 2: if (at < text.size()) text.erase(at, 1 + below(4)); break;
        case 3: {
          const std::u32string other = code_points(pick(others));
          const std::size_t from = below(other.size() + 1);
          text.insert(at, other.substr(from, below(16)));
          break;
        }
        case 4:
          if (at < text.size() && text[at] < 0x80 && std::isalpha(static_cast<int>(text[at]))) text[at] ^= 0x20;
          break;
        default: {
          char32_t c = below(3) == 0 ? static_cast<char32_t>(below(0x80)) : static_cast<char32_t>(below(0x30000));
          if (c >= 0xD800 && c <= 0xDFFF) c = U'\uFFFD';
          text.insert(at, 1, c);
        }
      }
    }
    return utf8(text);
  }

 private:
  std::mt19937_64 random_;
  std::vector<std::u32string> pieces_;
};

// Sends the requests to the reference, one line each, and reads its answers.
std::vector<Json> ask_reference(const std::vector<Json>& requests) {
  std::string path = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/kwb-url-reference-XXXXXX");
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& r : requests) out << r.dump() << '\n';
  }
  const std::string command = "node '" KWB_FUZZ_DIR "/reference/reference.js' < '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<Json> answers;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (pipe && getline(&line, &capacity, pipe) > 0) answers.push_back(Json::parse(line));
  std::free(line);
  const int status = pipe ? pclose(pipe) : -1;
  std::filesystem::remove(path);
  if (status != 0 || answers.size() != requests.size())
    throw std::runtime_error("the reference did not answer (run `npm ci` in tests/fuzz/reference)");
  return answers;
}

// One kind of input: makes a request for the reference, and says what the url
// layer answers to it.
struct Case {
  Json request;
  std::function<Json()> ours;
  std::string text;  // what may hold code points of a later Unicode version
};

// A difference of Unicode versions shows in a host: one side fails, or the hosts or
// the origins differ (a blob URL's origin is the host of the URL in its path).
bool host_differs(const Json& ours, const Json& reference) {
  return !ours.is_array() || !reference.is_array() || ours[5] != reference[5] || ours[10] != reference[10];
}

// ---- url::parse

const std::vector<std::string> kUrlPieces = {
    ":", "/", "//", "\\", "?", "#", "@", ":@", "[", "]", "[::1]", "[::ffff:1.2.3.4]", "%", "%2e", "%2E%2e",
    "%00", "%41", "%zz", "%ef%bc%85", ".", "..", "/./", "/../", " ", "\t", "\n", "\r", std::string(1, '\0'),
    "\x7f", "0x", "0x7f", "0", "1.2.3", "255.255.255.255", "4294967296", "09", "xn--", "xn--nxa", "xn--a-",
    "http:", "https:", "ws:", "file:", "file:///", "C:", "C|", "foo:", "blob:", "data:", "javascript:",
    "localhost", "example.com", "user:pass@", "ß", "İ", "ü", "\u00AD", "\u200D", "\u3002", "\uFF0E",
    "\uFF05", "\uFF10", "\uFFFD", "\U0001F600", "\u0080", "^", "|", "<", ">", "`", "{", "}", "'", "\"",
};

Json url_components(const url::Url& u) {
  return Json::array({u.href(), u.protocol(), u.username(), u.password(), u.host(), u.hostname(), u.port(),
                      u.pathname(), u.search(), u.hash(), u.origin()});
}

Json parse_ours(const std::string& input, const std::optional<std::string>& base) {
  if (!base) {
    auto u = url::parse(input);
    return u ? url_components(*u) : Json(nullptr);
  }
  auto b = url::parse(*base);
  if (!b) return "base";
  auto u = url::parse(input, *b);
  return u ? url_components(*u) : Json(nullptr);
}

std::function<Case()> url_cases(Mutator& m) {
  struct Seed {
    std::string input;
    std::optional<std::string> base;
  };
  auto seeds = std::make_shared<std::vector<Seed>>();
  auto texts = std::make_shared<std::vector<std::string>>();
  auto bases = std::make_shared<std::vector<std::string>>();
  auto add = [&](const Json& input, const Json& base) {
    if (!input.is_string()) return;
    std::optional<std::string> b;
    if (base.is_string()) bases->push_back(*(b = base.get<std::string>()));
    seeds->push_back({input.get<std::string>(), b});
    texts->push_back(input.get<std::string>());
  };
  for (const auto& t : wpt("urltestdata.json"))
    if (t.is_object()) add(t["input"], t.value("base", Json()));
  for (const auto& t : corpus("url")) add(t[0], t[1]);
  return [&m, seeds, texts, bases, first = std::size_t{0}]() mutable {
    if (first < seeds->size()) {  // every seed once as it is
      const Seed& seed = (*seeds)[first++];
      return Case{Json::array({"u", seed.input, seed.base ? Json(*seed.base) : Json(nullptr)}),
                  [seed] { return parse_ours(seed.input, seed.base); }, seed.input + seed.base.value_or("")};
    }
    const Seed& seed = m.pick(*seeds);
    std::string input = m.chance(90) ? m.mutate(seed.input, *texts) : seed.input;
    std::optional<std::string> base = seed.base;
    const std::size_t roll = m.below(100);
    if (roll < 15) base.reset();
    else if (roll < 30) base = m.pick(*bases);
    else if (roll < 40) base = m.mutate(m.pick(*bases), *texts);
    return Case{Json::array({"u", input, base ? Json(*base) : Json(nullptr)}),
                [input, base] { return parse_ours(input, base); }, input + base.value_or("")};
  };
}

// ---- application/x-www-form-urlencoded

const std::vector<std::string> kFormPieces = {
    "&", "&&", "=", "==", "+", "%", "%2", "%20", "%26", "%3D", "%2B", "%25", "%FF", "%fe%ff", "%C3%A9", "%E2%82",
    "%E2%82%AC", "%EF%BB%BF", "%F0%9F%98", "%00", "%ED%A0%80", " ", "é", "\uFEFF", "\U0001F600", "*", "-", ".",
    "_", "~", "!", "'", std::string(1, '\0'), "\r\n", "\uFFFD",
};

std::function<Case()> form_cases(Mutator& m) {
  auto texts = std::make_shared<std::vector<std::string>>();
  for (const auto& t : wpt("urlencoded-parser-data.json")) texts->push_back(t["input"]);
  const Json cases = wpt("form-urlencoded-cases.json");
  for (const char* part : {"parse", "roundtrip"})
    for (const auto& t : cases[part]) texts->push_back(t["input"]);
  for (const auto& t : cases["serialize"])
    for (const auto& pair : t["pairs"]) texts->insert(texts->end(), {pair[0], pair[1]});
  for (const auto& t : corpus("form")) texts->push_back(t);
  return [&m, texts, first = std::size_t{0}]() mutable {
    if (first < texts->size() || m.chance(70)) {
      std::string input = first < texts->size() ? (*texts)[first++] : m.mutate(m.pick(*texts), *texts);
      return Case{Json::array({"f", input}), [input] {
                    const Pairs pairs = url::form_parse(input);
                    return Json::array({pairs, url::form_serialize(pairs)});
                  }};
    }
    Pairs pairs(1 + m.below(3));
    for (auto& [name, value] : pairs) {
      name = m.mutate(m.pick(*texts), *texts);
      value = m.mutate(m.pick(*texts), *texts);
    }
    return Case{Json::array({"s", pairs}), [pairs] { return Json(url::form_serialize(pairs)); }};
  };
}

// ---- address patterns

const std::vector<std::string> kSchemes = {"http", "https", "HTTP", "hTtPs", "ws", "wss", "ftp", "file", "foo"};
const std::vector<std::string> kHosts = {
    "127.0.0.1", "127.1", "0x7f.0.0.1", "2130706433", "0177.0.0.1", "127.0.0.1.", "localhost", "LOCALHOST",
    "localhost.", "example.com", "EXAMPLE.com", "example.com.", "www.example.com", "xn--nxasmq6b.com",
    "βόλος.com", "ＥＸＡＭＰＬＥ.com", "exa%6dple.com", "[::1]", "[0:0::1]", "[::ffff:127.0.0.1]", "[::7f00:1]",
    "a", "1.2.3.4", "256.0.0.1", "", "ex ample.com", "example.com%00",
};
const std::vector<std::string> kPorts = {"", "80", "443", "8000", "08000", "21", "0", "65535", "65536", "x", ":"};
const std::vector<std::string> kPatternPieces = {".", "%2e", "0", "x", "-", "xn--", "\u3002", "ß", "[", "]", ":",
                                                  "*", "(", "+", "@", "%", "\uFF0E"};

// "[::1]" needs its colons escaped in a pattern, where ":name" would be a group.
std::string pattern_authority(const std::string& host) {
  std::string out;
  bool inside_brackets = false;
  for (char c : host) {
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    if (c == ':' && inside_brackets) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string_view authority_of(std::string_view text) {
  text.remove_prefix(text.find("://") + 3);
  return text.substr(0, text.find('/'));
}

// Components as the reference answers ["u", text, null]: protocol, the host when the
// URL has one (null otherwise), port.
struct Origin {
  std::string protocol;
  std::optional<std::string> host;
  std::string port;
};

std::optional<Origin> reference_origin(const Json& answer) {
  if (!answer.is_array()) return std::nullopt;
  const std::string protocol = answer[1];
  const bool has_host = answer[0].get<std::string>().starts_with(protocol + "//");
  return Origin{protocol, has_host ? std::optional<std::string>(answer[5]) : std::nullopt, answer[6]};
}

// Runs the pattern target: each case asks the reference for the pattern's URL and
// the address, then holds AddressPattern to the rule.
long run_patterns(Mutator& m, long inputs, const std::function<void(const std::string&)>& disagree,
                  long& newer) {
  std::vector<std::string> hosts = kHosts;
  for (const auto& t : wpt("urltestdata.json"))
    if (t.is_object() && t.contains("hostname") && !t["hostname"].get<std::string>().empty()) hosts.push_back(t["hostname"]);
  for (const auto& t : corpus("pattern")) hosts.push_back(t);
  const std::string forbidden = "@*(){}+";

  long done = 0;
  long matched = 0;
  while (done < inputs) {
    struct Pair {
      std::string pattern, pattern_url, address;
    };
    std::vector<Pair> pairs;
    std::vector<Json> requests;
    for (std::size_t i = 0; i < kBatch / 2 && done < inputs; ++i, ++done) {
      const std::string scheme = m.pick(kSchemes);
      std::string host = m.chance(30) ? m.mutate(m.pick(hosts), hosts) : m.pick(hosts);
      // An escape, or the start of a path, query or fragment: the host would read differently.
      std::erase_if(host, [](char c) { return c == '\\' || c == '/' || c == '?' || c == '#'; });
      const std::string port = m.pick(kPorts);
      const std::string authority = host + (port.empty() ? "" : ":" + port);
      Pair p;
      p.pattern = scheme + "://" + pattern_authority(host) + (port.empty() ? "" : ":" + port) + (m.chance(80) ? "/*" : "");
      p.pattern_url = scheme + "://" + authority + "/";
      // The address shares the pattern's parts more often than not, so that matches happen.
      const std::string a_scheme = m.chance(60) ? scheme : m.pick(kSchemes);
      const std::string a_host = m.chance(50) ? host : m.pick(hosts);
      const std::string a_port = m.chance(60) ? port : m.pick(kPorts);
      p.address = a_scheme + "://" + (m.chance(10) ? "user:pw@" : "") + a_host + (a_port.empty() ? "" : ":" + a_port) +
                  (m.chance(50) ? "/" : "/path/x?q=1#f");
      // What a pattern cannot say: we refuse it where the reference would parse it.
      bool syntax = host.find_first_of(forbidden) != std::string::npos;
      const bool literal = host.size() > 1 && host.front() == '[' && host.back() == ']';
      if (host.find_first_of("[]", literal ? 1 : 0) < host.size() - (literal ? 1 : 0)) syntax = true;
      if (syntax) p.pattern_url.clear();
      requests.push_back(Json::array({"u", p.pattern_url, nullptr}));
      requests.push_back(Json::array({"u", p.address, nullptr}));
      pairs.push_back(std::move(p));
    }
    const std::vector<Json> answers = ask_reference(requests);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const Pair& p = pairs[i];
      auto pattern = url::AddressPattern::parse(p.pattern);
      const auto want_pattern = p.pattern_url.empty() ? std::nullopt : reference_origin(answers[2 * i]);
      const bool want_accepted = want_pattern && want_pattern->host && !authority_of(p.pattern_url).empty();
      if (!url_test::newer_unicode_reason(p.pattern + p.address).empty()) {
        ++newer;
        continue;
      }
      if (pattern.has_value() != want_accepted) {
        disagree("pattern " + Json(p.pattern).dump() + (pattern ? " accepted" : " refused") +
                 ", the reference gives " + answers[2 * i].dump());
        continue;
      }
      const auto address = url::parse(p.address);
      const auto want_address = reference_origin(answers[2 * i + 1]);
      if (!pattern || !address || !want_address) continue;  // url target's business
      const bool want = want_address->protocol == want_pattern->protocol && want_address->host == want_pattern->host &&
                        want_address->port == want_pattern->port;
      matched += want;
      if (pattern->matches(*address) != want) {
        disagree("pattern " + Json(p.pattern).dump() + (want ? " does not match " : " matches ") +
                 Json(p.address).dump());
        continue;
      }
      // The access policy matches the caller's serialised origin.
      const std::string origin = answers[2 * i + 1][10];
      const auto by_origin = url::parse(origin);
      if (by_origin && pattern->matches(*by_origin) != want)
        disagree("pattern " + Json(p.pattern).dump() + (want ? " does not match " : " matches ") + "the origin " + origin);
    }
  }
  std::cout << "pattern: " << matched << " of the addresses match their pattern\n";
  return done;
}

long run_cases(const std::function<Case()>& next, long inputs, const std::function<void(const std::string&)>& disagree,
               long& newer) {
  long done = 0;
  while (done < inputs) {
    std::vector<Case> cases;
    std::vector<Json> requests;
    for (; cases.size() < kBatch && done < inputs; ++done) {
      cases.push_back(next());
      requests.push_back(cases.back().request);
    }
    const std::vector<Json> answers = ask_reference(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Json ours = cases[i].ours();
      if (ours == answers[i]) continue;
      if (host_differs(ours, answers[i]) && !url_test::newer_unicode_reason(cases[i].text).empty())
        ++newer;
      else
        disagree(cases[i].request.dump() + "\n    ours:      " + ours.dump() + "\n    reference: " + answers[i].dump());
    }
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s url|form|pattern INPUTS [SEED]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const long inputs = std::strtol(argv[2], nullptr, 10);
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20261217;
  int disagreements = 0;
  long newer = 0;
  auto disagree = [&](const std::string& what) {
    if (++disagreements <= kShown) std::cout << "disagreement: " << what << "\n";
  };
  const auto start = std::chrono::steady_clock::now();
  long done = 0;
  try {
    if (kind == "url") {
      Mutator m(seed, kUrlPieces);
      done = run_cases(url_cases(m), inputs, disagree, newer);
    } else if (kind == "form") {
      Mutator m(seed, kFormPieces);
      done = run_cases(form_cases(m), inputs, disagree, newer);
    } else if (kind == "pattern") {
      Mutator m(seed, kPatternPieces);
      done = run_patterns(m, inputs, disagree, newer);
    } else {
      std::fprintf(stderr, "unknown target %s\n", kind.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << kind << ": " << done << " inputs from seed " << seed << " in " << seconds << " s ("
            << static_cast<long>(done / seconds) << " inputs/s): " << disagreements << " disagreement(s), " << newer
            << " left aside for a later Unicode version\n";
  return disagreements == 0 ? 0 : 1;
}
