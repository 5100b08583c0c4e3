// Stands in for the Windows shell in the installer tests until the Windows program
// is built (docs/windows.md): the shell's version texts, installer-kind field,
// version resource and updater, installed and started as the shell is. Each start
// appends one JSON line to the file that KWB_STAND_IN_RECORD names, and one more for
// what it then did.
//   (no arguments)   records its start and ends
//   --update ...     runs the update command's body as the dispatch does: on a worker
//                    thread, in a run of the program's runs, with the updater settings
//                    of the static configuration; records the reply or the error. An
//                    installed update ends the process with exit code 0 from inside.
//   --hold <ms>      records its start, runs for <ms>, records its end
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/static_config.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/wide_text.h"
#include "update/protocol/bundle_type.h"
#include "update/update.h"

namespace {

std::wstring wide(const std::string& text) {
  const std::u16string converted = platform::utf8_to_utf16(text);
  return std::wstring(converted.begin(), converted.end());
}

std::wstring own_folder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

void record(nlohmann::json line) {
  const auto file = platform::environment_text("KWB_STAND_IN_RECORD");
  if (!file) return;
  line["pid"] = GetCurrentProcessId();
  const std::string text = line.dump() + "\n";
  // One write per line at the end of the file: lines of processes that overlap stay whole.
  const HANDLE out = CreateFileW(wide(*file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
}

}  // namespace

int main() {
  const std::vector<std::string> args = platform::own_arguments();
  // The real program needs its loader beside it; so does this one.
  const HMODULE loader = LoadLibraryW((own_folder() + L"WebView2Loader.dll").c_str());
  record({{"event", "started"},
          {"version", std::string(app::app_version)},
          {"bundle_type", update::stamped_bundle_type()},
          {"arguments", args},
          {"loader", loader != nullptr}});

  if (!args.empty() && args[0] == "--update") {
    nlohmann::json done = {{"event", "update"}};
    std::thread worker([&done] {
      const update::RunScope scope;
      const auto status = update::check_and_install(app::static_config().updater, scope.stop_token());
      if (status) {
        done["reply"] = status->to_json();
      } else {
        done["error"] = status.error();
      }
    });
    worker.join();
    record(done);
    return done.contains("error") ? 1 : 0;
  }
  if (args.size() == 2 && args[0] == "--hold") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
    record({{"event", "ended"}});
  }
  return 0;
}
