// urltestdata.json and setters_tests.json through the parser and the setters.

#include <gtest/gtest.h>

#include "url/form_urlencoded.h"
#include "url/url.h"
#include "wpt_data.h"

namespace {

using url_test::component;
using url_test::load_wpt;
using url_test::Tally;

const char* const kComponents[] = {"href",     "protocol", "username", "password",
                                   "host",     "hostname", "port",     "pathname",
                                   "search",   "hash",     "origin"};

std::string describe(const std::expected<url::Url, std::string>& r) {
  return r ? "href " + std::string(r->href()) : "failure: " + r.error();
}

TEST(UrlConformance, UrlTestData) {
  Tally tally("urltestdata.json");
  for (const auto& t : load_wpt("urltestdata.json")) {
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    std::expected<url::Url, std::string> result = std::unexpected("");
    if (t.value("base", nlohmann::json()).is_null()) {
      result = url::parse(input);
    } else {
      auto base = url::parse(t["base"].get<std::string>());
      if (!base) {
        tally.fail(input, "base does not parse: " + base.error());
        continue;
      }
      result = url::parse(input, *base);
    }
    if (t.value("failure", false)) {
      tally.check(!result.has_value(), input, "expected failure, got " + describe(result));
      continue;
    }
    if (!result) {
      tally.fail(input, "unexpected " + describe(result));
      continue;
    }
    std::string mismatch;
    for (const char* name : kComponents) {
      if (!t.contains(name)) continue;
      const std::string got = component(*result, name);
      if (got != t[name].get<std::string>()) {
        mismatch += std::string(name) + " '" + got + "' != '" + t[name].get<std::string>() + "'; ";
      }
    }
    if (t.contains("searchParams")) {
      const std::string got = url::form_serialize(result->query_pairs());
      if (got != t["searchParams"].get<std::string>()) mismatch += "searchParams '" + got + "'; ";
    }
    tally.check(mismatch.empty(), input, mismatch);
  }
}

TEST(UrlConformance, SettersTests) {
  const auto data = load_wpt("setters_tests.json");
  for (const char* setter : {"pathname", "search", "hash"}) {
    Tally tally(std::string("setters_tests.json (") + setter + ")");
    for (const auto& t : data[setter]) {
      const std::string href = t["href"];
      const std::string value = t["new_value"];
      const std::string label = href + " <- " + value;
      auto u = url::parse(href);
      if (!u) {
        tally.fail(label, "href does not parse: " + u.error());
        continue;
      }
      if (std::string_view(setter) == "pathname") u->set_pathname(value);
      if (std::string_view(setter) == "search") u->set_search(value);
      if (std::string_view(setter) == "hash") u->set_hash(value);
      std::string mismatch;
      for (const auto& [name, expected] : t["expected"].items()) {
        const std::string got = component(*u, name);
        if (got != expected.get<std::string>()) {
          mismatch += name + " '" + got + "' != '" + expected.get<std::string>() + "'; ";
        }
      }
      // A setter's result must read back the same through the parser.
      auto again = url::parse(u->href());
      if (!again || again->href() != u->href()) mismatch += "href does not reparse to itself; ";
      tally.check(mismatch.empty(), label, mismatch);
    }
  }
}

}  // namespace
