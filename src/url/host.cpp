/*
 * Turns the host text of a URL into its serialised form and appends it to the caller's string.
 * append_host picks the route: a leading "[" leads through parse_ipv6 and append_ipv6, a
 * non-special scheme through append_opaque_host, and the rest is treated as a domain. A domain is
 * written to the output first, either lower-cased in place or by way of domain_to_ascii, and only
 * then tested for being IPv4 and, if so, replaced by dotted decimal. The class union from
 * host_classes chooses between the two domain routes, so it must describe exactly the text passed
 * with it.
 */
#include "url/host.h"

#include <array>
#include <cstdint>

#include "url/idna.h"
#include "url/percent_encode.h"

namespace url::detail {

namespace {

constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadDomainChar = "invalid domain character";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Ipv4Number {
  std::uint64_t value = 0;
  bool ok = false;
};

// One dotted part in decimal, octal ("0" prefix) or hex ("0x"); values above 2^32
// saturate, which every caller refuses.
Ipv4Number parse_ipv4_number(std::string_view s) {
  // An empty part is refused, which makes "1..2" fail in parse_ipv4.
  if (s.empty()) return {};
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // If nothing is left after "0x", the loop does not run and the part is a valid 0.
  Ipv4Number n{0, true};
  for (char c : s) {
    int d;
    if (radix == 16) {
      if (!is_hex_digit(c)) return {};
      d = hex_value(c);
    } else {
      if (!is_digit(c) || c - '0' >= radix) return {};
      d = c - '0';
    }
    n.value = n.value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Clamping after each digit keeps the next multiplication within 64 bits, however long the
    // part is.
    if (n.value > 0xFFFFFFFFull) n.value = 0x100000000ull;
  }
  return n;
}

// The "ends in a number" checker: decides whether a domain is meant as IPv4.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // the domain was "." alone
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // Every number form starts with a digit, which most names' last labels do not.
  if (last.empty() || !is_digit(last[0])) return false;
  // "09" counts as a number here although it is not valid octal; parse_ipv4 then refuses it, so
  // the host fails instead of passing as a name.
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  // Only hex can still succeed: "0x1f" is a number, while "1a" is not and stays a name.
  return parse_ipv4_number(last).ok;
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Checked before the part is stored, so a fifth part cannot write past the array.
    if (count == 4) return std::unexpected(kBadIpv4);
    const Ipv4Number n = parse_ipv4_number(part);
    if (!n.ok) return std::unexpected(kBadIpv4);
    numbers[count++] = n.value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::unexpected(kBadIpv4);
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills all the bytes the others leave, so its limit is 2^32 for one part, 2^24
  // for two, 2^16 for three and 256 for four. "1.2.3" thus becomes 1.2.0.3.
  if (last >= (1ull << (8 * (5 - count)))) return std::unexpected(kBadIpv4);
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

// Takes the text without its brackets. `piece` is the index of the next piece to fill, and
// `compress` is the index just after the "::", or -1 while none was seen.
std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int {
    // The cast keeps a byte of 0xFF distinct from the -1 that marks the end.
    return i < n ? static_cast<unsigned char>(in[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::unexpected(kBadIpv6);
    p += 2;
    // The "::" itself takes up one zero piece, here and below, so a "::" after seven pieces still
    // fits.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::unexpected(kBadIpv6);
    if (at(p) == ':') {
      if (compress != -1) return std::unexpected(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < n && is_hex_digit(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::unexpected(kBadIpv6);
      // The digits just read as hex belong to a dotted IPv4 tail, so go back and read them again
      // as decimal.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail needs two free pieces.
      if (piece > 6) return std::unexpected(kBadIpv6);
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::unexpected(kBadIpv6);
          }
        }
        if (p >= n || !is_digit(in[p])) return std::unexpected(kBadIpv6);
        while (p < n && is_digit(in[p])) {
          const int number = in[p] - '0';
          if (ipv4_piece == -1) {
            // -1 means no digit yet; a 0 followed by another digit is a leading zero and is
            // refused.
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::unexpected(kBadIpv6);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::unexpected(kBadIpv6);
          ++p;
        }
        // Two decimal numbers share a piece, high byte first: "192.168" gives 192 * 256 + 168 =
        // 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::unexpected(kBadIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused; the second colon of a closing "::" is left for the
      // next round.
      if (at(p) == -1) return std::unexpected(kBadIpv6);
    } else if (at(p) != -1) {
      return std::unexpected(kBadIpv6);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2" piece is 3 and
    // compress 2, so one swap puts the 2 from index 2 into index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(kBadIpv6);
  }
  return address;
}

void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // first of equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so a single one completes the "::".
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      // Leading zeros are dropped, but the last digit is written even for 0.
      if (d != 0 || started || shift == 0) {
        out.push_back(kHexLower[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// No decoding, case change or IPv4 test happens here. An empty host passes and appends nothing.
std::expected<void, std::string> append_opaque_host(std::string& out, std::string_view in) {
  for (char c : in) {
    if ((char_class(c) & kForbiddenHost) != 0) return std::unexpected(kBadDomainChar);
  }
  append_percent_encoded(out, in, kC0ControlSet);
  return {};
}

}  // namespace

std::uint32_t host_classes(std::string_view input) {
  std::uint32_t seen = 0;
  for (char c : input) seen |= char_class(c);
  return seen;
}

std::expected<void, std::string> append_host(std::string& out, std::string_view input,
                                             bool special, std::uint32_t seen) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(kBadIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    append_ipv6(out, *address);
    return {};
  }
  if (!special) return append_opaque_host(out, input);

  // Most hosts are plain ASCII without "%": they only need lower-casing.
  const std::size_t start = out.size();
  if ((seen & kNeedsIdna) == 0) {
    out.append(input);
    if ((seen & kUpper) != 0) {
      for (std::size_t i = start; i < out.size(); ++i) {
        if ((char_class(out[i]) & kUpper) != 0) out[i] = static_cast<char>(out[i] + 32);
      }
    }
  }
  if ((seen & kNeedsIdna) != 0) {
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
      decoded.reserve(input.size());
      append_percent_decoded(decoded, input);
      domain = decoded;
    }
    // Percent-decoding has to come first, so that encoded UTF-8 reaches the mapping as characters.
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(ascii.error());
    if (ascii->empty()) return std::unexpected("empty host");
    // Decoding and mapping can produce characters that `seen` knows nothing of, so the result
    // itself is tested.
    for (char c : *ascii) {
      if ((char_class(c) & kForbiddenDomain) != 0) return std::unexpected(kBadDomainChar);
    }
    out += *ascii;
  } else if ((seen & kForbiddenDomain) != 0) {
    return std::unexpected(kBadDomainChar);
  }
  const std::string_view host = std::string_view(out).substr(start);
  // Runs on the normalised text: "0X7F.1" is by now "0x7f.1" and becomes 127.0.0.1.
  if (ends_in_number(host)) {
    auto ipv4 = parse_ipv4(host);
    if (!ipv4) return std::unexpected(ipv4.error());
    // `host` is a view into this tail, so it must be fully parsed before the tail is cut off.
    out.resize(start);
    append_ipv4(out, *ipv4);
  }
  return {};
}

}  // namespace url::detail
