// form-urlencoded-cases.json and urlencoded-parser-data.json.

#include <gtest/gtest.h>

#include "url/form_urlencoded.h"
#include "url/url.h"
#include "wpt_data.h"

namespace {

using url_test::load_wpt;
using url_test::Tally;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps order and duplicates, and comparing two Pairs is order-sensitive, so a parser that
// reorders or merges names fails.
Pairs to_pairs(const nlohmann::json& list) {
  Pairs pairs;
  for (const auto& p : list) pairs.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  return pairs;
}

// dump throws on text that is not valid UTF-8, and check_parse builds this message for passing
// cases too, so form_parse must return valid UTF-8.
std::string show(const Pairs& pairs) { return nlohmann::json(pairs).dump(); }

void check_parse(Tally& tally, const nlohmann::json& cases) {
  for (const auto& t : cases) {
    const std::string input = t["input"];
    const Pairs got = url::form_parse(input);
    tally.check(got == to_pairs(t["output"]), input, "parsed to " + show(got));
  }
}

TEST(FormUrlencodedConformance, ParserData) {
  Tally tally("urlencoded-parser-data.json");
  check_parse(tally, load_wpt("urlencoded-parser-data.json"));
}

TEST(FormUrlencodedConformance, Cases) {
  const auto data = load_wpt("form-urlencoded-cases.json");
  Tally tally("form-urlencoded-cases.json");
  check_parse(tally, data["parse"]);
  for (const auto& t : data["serialize"]) {
    const Pairs pairs = to_pairs(t["pairs"]);
    const std::string got = url::form_serialize(pairs);
    tally.check(got == t["output"].get<std::string>(), show(pairs), "serialised to " + got);
  }
  // The output need not equal the input: the round trip is compared with its normalised form.
  for (const auto& t : data["roundtrip"]) {
    const std::string input = t["input"];
    const std::string got = url::form_serialize(url::form_parse(input));
    tally.check(got == t["output"].get<std::string>(), input, "round trip gave " + got);
  }
  // URLSearchParams' update steps: the whole query becomes the serialised list.
  for (const auto& t : data["url_update"]) {
    const std::string input = t["url"];
    auto u = url::parse(input);
    if (!u) {
      tally.fail(input, u.error());
      continue;
    }
    // A separate list, so appending leaves the URL alone until set_search.
    Pairs params = u->query_pairs();
    // Evaluated before set_search below changes the same URL object; afterwards the original href
    // would be gone.
    const bool before = u->href() == t["href_before"].get<std::string>() &&
                        url::form_serialize(params) == t["params_before"].get<std::string>();
    // Appending keeps existing pairs with the same name, and set_search then replaces the whole
    // query, which may also re-encode pairs that were already there.
    for (const auto& [name, value] : to_pairs(t["append"])) params.emplace_back(name, value);
    const std::string serialized = url::form_serialize(params);
    u->set_search(serialized);
    const bool after = u->href() == t["href_after"].get<std::string>() &&
                       serialized == t["params_after"].get<std::string>();
    tally.check(before && after, input, "href after " + std::string(u->href()));
  }
}

}  // namespace
