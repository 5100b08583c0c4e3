/*
 * Converts between form-encoded text and lists of name and value pairs. Parsing splits on "&" and
 * the first "=" before decoding, and serialising encodes before joining, so separators inside a
 * name or value are not taken for real ones. Order and duplicate names are kept in both
 * directions.
 */
#include "url/form_urlencoded.h"

#include "url/percent_encode.h"
#include "platform/utf8.h"

namespace url {

namespace {

// "+" is a space, then percent-decoding, then UTF-8 decoding with replacement.
std::string decode_form_part(std::string_view part) {
  std::string spaced(part);
  // Doing this before percent-decoding keeps an encoded plus intact: "a+b%2Bc" becomes "a b+c".
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  std::string bytes;
  bytes.reserve(spaced.size());
  detail::append_percent_decoded(bytes, spaced);
  std::string out;
  out.reserve(bytes.size());
  platform::append_utf8_scrubbed(out, bytes);
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_parse(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // After the last sequence start is size + 1, which ends the loop; empty input makes one round
  // and adds nothing.
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view sequence = input.substr(start, amp - start);
    // Empty sequences are dropped, so "a=1&&b" gives ("a", "1") and ("b", ""), while "=x" is kept
    // with an empty name.
    if (!sequence.empty()) {
      const std::size_t eq = sequence.find('=');
      // Without "=" eq is npos and the whole sequence is the name; in "a=b=c" the value is "b=c".
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    start = amp + 1;
  }
  return pairs;
}

std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  detail::append_percent_encoded(out, value, detail::kFormSet, true);
  return out;
}

std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out.push_back('&');
    first = false;
    // kFormSet holds "&", "=", "%" and "+", so none of them can appear raw in the encoded name or
    // value.
    detail::append_percent_encoded(out, name, detail::kFormSet, true);
    out.push_back('=');
    detail::append_percent_encoded(out, value, detail::kFormSet, true);
  }
  return out;
}

}  // namespace url
