#pragma once

// The basic URL parser. Internal to the url layer: Url's setters re-run parts of it.

#include <expected>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

struct Parser {
  static std::expected<Url, std::string> parse(std::string_view input, const Url* base);
  // The setters' state overrides: path start, query and fragment state.
  static void reparse_path(Url& url, std::string_view input);
  static void reparse_query(Url& url, std::string_view input);
  static void reparse_fragment(Url& url, std::string_view input);
  // Inserts `text` at `pos` of the serialisation, which lies in the query or fragment.
  static void insert_after_path(Url& url, std::size_t pos, std::string_view text);

 private:
  struct Machine;
};

}  // namespace url::detail
