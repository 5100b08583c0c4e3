// Finds a message box by its title, prints its text (UTF-8, one line per line of
// the box) and presses one of its buttons:
//   message_box_probe.exe <title> <button id> <seconds to wait>
// Exit status 0 when the box was found and answered, 2 when none showed in time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wide_text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: message_box_probe <title> <button id> <seconds>\n");
    return 64;
  }
  const std::wstring title = argv[1];
  const int button = _wtoi(argv[2]);
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(_wtoi(argv[3])) * 1000;
  HWND box = nullptr;
  // The box belongs to another process: its appearance is seen by looking.
  while (!(box = FindWindowW(L"#32770", title.c_str()))) {
    if (static_cast<LONG>(GetTickCount() - deadline) > 0) return 2;
    Sleep(20);
  }
  // A message box's text is its static control 0xFFFF.
  wchar_t text[4096] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 4096);
  const std::u16string wide(reinterpret_cast<const char16_t*>(text));
  std::printf("%s\n", platform::utf16_to_utf8(wide).c_str());
  std::fflush(stdout);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  return 0;
}
