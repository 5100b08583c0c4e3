#pragma once

// Which inputs the url layer may answer differently from data of a later Unicode
// version, for the conformance tests and the differential fuzz targets alike.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

namespace url_test {

// Domain to ASCII runs ICU 72, whose UTS #46 data is Unicode 15.0; the data files
// follow later UTS #46 versions. A case fails for that reason only if its input holds
// a code point whose UTS #46 status changed after 15.0. The test still fails on
// anything else.
struct Change {
  UChar32 first, last;
  const char* what;
};
constexpr Change kChangedAfterUnicode15[] = {
    {0x1E9E, 0x1E9E, "U+1E9E maps to U+00DF since UTS #46 15.1 (ICU 72 maps it to \"ss\")"},
    {0x10A0, 0x10C5, "Georgian capitals are mapped to lower case since UTS #46 16.0 (disallowed in 15.0)"},
    {0x10C7, 0x10C7, "Georgian capitals are mapped to lower case since UTS #46 16.0 (disallowed in 15.0)"},
    {0x10CD, 0x10CD, "Georgian capitals are mapped to lower case since UTS #46 16.0 (disallowed in 15.0)"},
    {0x04C0, 0x04C0, "U+04C0 is mapped since UTS #46 16.0 (disallowed in 15.0)"},
    {0x2132, 0x2132, "U+2132 is mapped since UTS #46 16.0 (disallowed in 15.0)"},
    {0x2183, 0x2183, "U+2183 is mapped since UTS #46 16.0 (disallowed in 15.0)"},
    {0x2F868, 0x2F868, "U+2F868 is mapped since UTS #46 16.0 (disallowed in 15.0)"},
    {0x115F, 0x1160, "Hangul fillers are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x3164, 0x3164, "Hangul fillers are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0xFFA0, 0xFFA0, "Hangul fillers are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x17B4, 0x17B5, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x180E, 0x180E, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x2061, 0x2063, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x206A, 0x206F, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
    {0x1D173, 0x1D17A, "default-ignorable code points are ignored since UTS #46 16.0 (disallowed in 15.0)"},
};

inline std::string newer_unicode_reason(const std::string& input) {
  for (std::size_t i = 0; i < input.size();) {
    UChar32 c;
    U8_NEXT(input.data(), i, input.size(), c);
    if (c < 0) continue;
    for (const Change& change : kChangedAfterUnicode15) {
      if (c >= change.first && c <= change.last) return change.what;
    }
    if (u_charType(c) == U_UNASSIGNED) {
      return "holds a code point assigned after Unicode 15.0, unknown to ICU 72";
    }
  }
  return {};
}

}  // namespace url_test
