#include "url/idna.h"

#if defined(_WIN32)
#include "url/icu_windows.h"
#else
#include <unicode/uidna.h>
#endif

#include <climits>
#include <memory>

namespace url::detail {

namespace {

constexpr const char* kIdnaError = "invalid international domain name";

struct UidnaClose {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// CheckBidi and CheckJoiners on, nontransitional processing, and neither
// UseSTD3ASCIIRules nor CheckHyphens nor VerifyDnsLength (their errors are masked below,
// since ICU always reports hyphen and length findings).
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaClose> instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    return std::unique_ptr<UIDNA, UidnaClose>(U_SUCCESS(err) ? p : nullptr);
  }();
  return instance.get();
}

constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain is only lower-cased: UTS #46 is for domains with other code points,
// and an "xn--" label that is not valid Punycode is still a usable ASCII host.
bool is_ascii(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) {
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::unexpected(kIdnaError);
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(len), '\0');
      continue;
    }
    if (U_FAILURE(err) || (info.errors & ~kIgnoredErrors) != 0) {
      return std::unexpected(kIdnaError);
    }
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return std::unexpected(kIdnaError);
}

}  // namespace url::detail
