#include "platform/win32.h"  // windows.h goes before the shell headers

#include <shlobj.h>
#include <memory>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/wide_text.h"

namespace platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The buffer is the caller's to free even when the call fails.
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> text(raw, &CoTaskMemFree);
  if (FAILED(result) || text == nullptr || *text == L'\0') return std::nullopt;
  return std::filesystem::path(text.get());
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() { return known_folder(FOLDERID_Downloads); }

std::optional<std::filesystem::path> user_data_folder() { return known_folder(FOLDERID_LocalAppData); }

std::expected<void, std::string> open_with_default_handler(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("the URL contains a NUL character"));
  }
  // The shell resolves the scheme's handler and starts it with the URL; no command
  // line is built from the text here.
  return shell_start(std::string(url), "");
}

std::string describe_os_error(int error_number) {
  wchar_t* raw = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
  std::string message = length > 0 ? win32::narrow(std::wstring_view(raw, length)) : "unknown error";
  if (raw != nullptr) LocalFree(raw);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) message.pop_back();
  return message + " (os error " + std::to_string(error_number) + ")";
}

std::optional<std::string> environment_text(const char* name) {
  // The environment is UTF-16 here; the narrow C functions would pass the value
  // through the ANSI code page and lose every character outside it.
  const std::u16string wide_name = utf8_to_utf16(name);
  const auto* wname = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wname, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set, and empty
  }
  std::u16string value(size, u'\0');
  size = GetEnvironmentVariableW(wname, reinterpret_cast<wchar_t*>(value.data()), size);
  value.resize(size);
  if (!is_well_formed_utf16(value)) return std::nullopt;
  return utf16_to_utf8(value);
}

void set_environment_text(const char* name, const std::string& value) {
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(utf8_to_utf16(name).c_str()),
                          reinterpret_cast<const wchar_t*>(utf8_to_utf16(value).c_str()));
}

}  // namespace platform
