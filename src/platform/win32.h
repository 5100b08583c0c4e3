#pragma once
// Helpers of the Windows form: wide texts for the system calls, paths built from
// them, and the system's description of an error code. Only platform/*_windows.cpp
// include this header.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/wide_text.h"

namespace platform::win32 {

// char16_t and wchar_t have the same size and representation on Windows.
inline std::wstring wide(std::string_view utf8) {
  const std::u16string w = utf8_to_utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

inline std::string narrow(std::wstring_view w) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

inline std::string narrow(const std::filesystem::path& p) { return narrow(std::wstring_view(p.native())); }

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h);
  }
  bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  // Closes now and reports the result: a failed close can mean lost data.
  bool close() {
    const BOOL ok = CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }
};

}  // namespace platform::win32
