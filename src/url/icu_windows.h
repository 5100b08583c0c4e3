#pragma once
// The few UTS #46 functions of ICU's C API, taken at run time from the icu.dll that
// Windows 10 and later ship; declared here from ICU's documented API, since the
// system library comes without headers. Without the library every call fails
// with U_UNSUPPORTED_ERROR, so a non-ASCII domain is refused.

#include <cstdint>

#include "platform/system_library.h"

namespace url::detail {

struct UIDNA;
using UErrorCode = int;
constexpr UErrorCode U_ZERO_ERROR = 0;
constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;
constexpr UErrorCode U_UNSUPPORTED_ERROR = 16;
inline bool U_SUCCESS(UErrorCode e) { return e <= U_ZERO_ERROR; }
inline bool U_FAILURE(UErrorCode e) { return e > U_ZERO_ERROR; }

constexpr std::uint32_t UIDNA_CHECK_BIDI = 4, UIDNA_CHECK_CONTEXTJ = 8, UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10,
                        UIDNA_NONTRANSITIONAL_TO_UNICODE = 0x20;
constexpr std::uint32_t UIDNA_ERROR_EMPTY_LABEL = 1, UIDNA_ERROR_LABEL_TOO_LONG = 2,
                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG = 4, UIDNA_ERROR_LEADING_HYPHEN = 8,
                        UIDNA_ERROR_TRAILING_HYPHEN = 0x10, UIDNA_ERROR_HYPHEN_3_4 = 0x20;

struct UIDNAInfo {
  std::int16_t size;
  std::int8_t isTransitionalDifferent;
  std::int8_t reservedB3;
  std::uint32_t errors;
  std::int32_t reservedI2;
  std::int32_t reservedI3;
};
#define UIDNA_INFO_INITIALIZER {sizeof(UIDNAInfo), 0, 0, 0, 0, 0}

template <typename F>
F* icu_function(const char* name) {
  return reinterpret_cast<F*>(platform::system_library_function("icu.dll", name));
}

inline UIDNA* uidna_openUTS46(std::uint32_t options, UErrorCode* error) {
  using Fn = UIDNA*(std::uint32_t, UErrorCode*);
  static Fn* const fn = icu_function<Fn>("uidna_openUTS46");
  if (fn == nullptr) {
    *error = U_UNSUPPORTED_ERROR;
    return nullptr;
  }
  return fn(options, error);
}

inline void uidna_close(UIDNA* idna) {
  using Fn = void(UIDNA*);
  static Fn* const fn = icu_function<Fn>("uidna_close");
  if (fn != nullptr) fn(idna);
}

inline std::int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, std::int32_t length, char* dest,
                                           std::int32_t capacity, UIDNAInfo* info, UErrorCode* error) {
  using Fn = std::int32_t(const UIDNA*, const char*, std::int32_t, char*, std::int32_t, UIDNAInfo*, UErrorCode*);
  static Fn* const fn = icu_function<Fn>("uidna_nameToASCII_UTF8");
  if (fn == nullptr) {
    *error = U_UNSUPPORTED_ERROR;
    return 0;
  }
  return fn(idna, name, length, dest, capacity, info, error);
}

}  // namespace url::detail
