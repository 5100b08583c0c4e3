/*
 * Reads version text into a Version, writes it back and puts versions in order. parse_version cuts
 * the text from the outside in: build metadata at the first '+', then the pre-release part at the
 * first '-' of what is left, and the three numbers last, so each helper sees just its own part. A
 * failing part ends the parse with a message that says what is wrong. compare walks the same parts
 * from the most to the least significant and leaves dotted identifier lists to
 * compare_identifiers.
 */
#include "update/protocol/semver.h"

#include <algorithm>
#include <charconv>

namespace update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return std::unexpected("invalid " + std::string(what) + " version number `" + std::string(part) + "`");
  // A single "0" is fine, "01" is not.
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The text is known to be digits by now, so overflow is what can still fail:
  // 18446744073709551615 is accepted, 18446744073709551616 is not.
  if (ec != std::errc{} || ptr != part.data() + part.size())
    return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release
// identifiers carry no leading zero, build identifiers may.
std::expected<void, std::string> check_identifiers(std::string_view s, bool pre) {
  const std::string what = pre ? "pre-release" : "build metadata";
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    // After a trailing dot, start equals s.size(); substr allows that and yields an empty
    // identifier. So "alpha." is refused, and so is the empty list left by "1.2.3-".
    const auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return std::unexpected("empty identifier segment in " + what);
    if (!std::all_of(id.begin(), id.end(), is_ident_char))
      return std::unexpected("unexpected character in " + what + " identifier `" + std::string(id) + "`");
    // "0" and "01a" pass, the latter because it is not all digits; "01" fails.
    if (pre && is_digits(id) && id.size() > 1 && id[0] == '0')
      return std::unexpected("invalid leading zero in pre-release identifier");
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

// Identifier lists compare field by field: numeric ones by value, numeric before
// alphanumeric, alphanumeric ones by ASCII; a shorter list that is a prefix comes first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  while (true) {
    const auto da = a.find('.'), db = b.find('.');
    const auto ia = a.substr(0, da), ib = b.substr(0, db);
    const bool na = is_digits(ia), nb = is_digits(ib);
    std::strong_ordering r = std::strong_ordering::equal;
    if (na && nb) {
      // Strip leading zeros (build metadata may carry them), then longer is larger.
      auto sa = ia.substr(std::min(ia.find_first_not_of('0'), ia.size()));
      // For "0" find_first_not_of gives npos, which min turns into the full length, so zero strips
      // to an empty string and sorts below every other number.
      auto sb = ib.substr(std::min(ib.find_first_not_of('0'), ib.size()));
      // Comparing lengths and then digits avoids converting to an integer, so identifiers of any
      // length work: "9" is below "10" because it is shorter.
      r = sa.size() <=> sb.size();
      if (r == 0) r = sa.compare(sb) <=> 0;
      // Equal values with different zeros, such as "1" and "01", must not compare equal; the
      // longer text comes later.
      if (r == 0) r = ia.size() <=> ib.size();
    } else if (na != nb) {
      r = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      r = ia.compare(ib) <=> 0;
    }
    if (r != 0) return r;
    const bool ea = da == std::string_view::npos, eb = db == std::string_view::npos;
    // All fields so far were equal, so the list that ends here is the smaller one: "alpha" comes
    // before "alpha.1".
    if (ea || eb) return ea && eb ? std::strong_ordering::equal : (ea ? std::strong_ordering::less : std::strong_ordering::greater);
    // Both dots exist at this point, so da + 1 and db + 1 stay within the views.
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));

  Version v;
  std::string_view core = text;
  // The '+' has to be looked for before the '-', because build metadata may contain hyphens:
  // "1.2.3+a-b" has the build "a-b" and no pre-release part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto ok = check_identifiers(v.build, false); !ok) return std::unexpected(ok.error());
  }
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.2.3-rc-1" has the
  // pre-release part "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto ok = check_identifiers(v.pre, true); !ok) return std::unexpected(ok.error());
  }

  const auto d1 = core.find('.');
  // A missing first dot is passed on as npos; npos + 1 would wrap to 0 and search from the start
  // again.
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos)
    return std::unexpected("unexpected end of input while parsing version `" + std::string(text) + "`, expected MAJOR.MINOR.PATCH");

  auto major = parse_number(core.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(core.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Dropped "v" characters do not come back: "v1.2.3-rc.1+5" is written as "1.2.3-rc.1+5".
std::string to_string(const Version& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto r = a.major <=> b.major; r != 0) return r;
  if (auto r = a.minor <=> b.minor; r != 0) return r;
  if (auto r = a.patch <=> b.patch; r != 0) return r;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a.pre.empty())
    if (auto r = compare_identifiers(a.pre, b.pre); r != 0) return r;
  // The other way round from the pre-release rule: 1.2.3 comes before 1.2.3+1. The updater
  // therefore treats a release that differs just by added build metadata as newer.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a.build.empty()) return compare_identifiers(a.build, b.build);
  return std::strong_ordering::equal;
}

}  // namespace update
