#include <memory>

#include "platform/platform.h"
#include "platform/thread.h"
#include "platform/win32.h"

namespace platform {

std::expected<void, std::string> run_and_join(const std::string& name, std::size_t stack_size,
                                              std::function<void()> body) {
  struct Start {
    std::wstring name;
    std::function<void()> body;
  };
  auto start = std::make_unique<Start>(Start{win32::wide(name), std::move(body)});
  // The size is the stack's reservation, not only its first commit.
  const HANDLE thread = CreateThread(
      nullptr, stack_size,
      [](void* data) -> DWORD {
        auto* s = static_cast<Start*>(data);
        // Windows 10 1607 and later name threads for debuggers; older ones lack the call.
        using SetName = HRESULT(WINAPI*)(HANDLE, PCWSTR);
        if (auto set_name = reinterpret_cast<SetName>(
                reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
          set_name(GetCurrentThread(), s->name.c_str());
        s->body();
        return 0;
      },
      start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(describe_os_error(static_cast<int>(GetLastError())));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace platform
