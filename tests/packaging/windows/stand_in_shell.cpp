// Stands in for the Windows shell in the installer tests, since the real program
// needs the WebView2 runtime, which Wine cannot run (docs/windows.md): the shell's
// version texts, installer-kind field, version resource and updater, installed and
// started as the shell is. Each start appends one JSON line to the file that
// KWB_STAND_IN_RECORD names, and one more for what it then did.
//   (no arguments)   records its start and ends
//   --update ...     runs the update command's body as the dispatch does: a task of
//                    the program's worker pool that the end skips unless it has
//                    started, with the updater settings of the static configuration
//                    and the pool's stop token; records the reply or the error. After
//                    an installed update, once the pool is drained, starts the
//                    installer, which ends the process with exit code 0.
//   --hold <ms>      records its start, runs for <ms>, records its end
#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/static_config.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/wide_text.h"
#include "toolkit/workers.h"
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
    std::promise<nlohmann::json> reply;
    auto done = reply.get_future();
    std::function<void()> start_again;
    auto submitted = toolkit::program_workers().submit(toolkit::AtEnd::skip, [&](std::stop_token ending) {
      auto status = update::check_and_install(app::static_config().updater, ending);
      nlohmann::json line = {{"event", "update"}};
      if (status) {
        line["reply"] = status->to_json();
        start_again = std::move(status->start_again);
      } else {
        line["error"] = status.error();
      }
      reply.set_value(std::move(line));
    });
    const nlohmann::json line =
        submitted ? done.get() : nlohmann::json{{"event", "update"}, {"error", submitted.error().reason}};
    toolkit::program_workers().end();
    record(line);
    if (start_again) start_again();
    return line.contains("error") ? 1 : 0;
  }
  if (args.size() == 2 && args[0] == "--hold") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
    record({{"event", "ended"}});
  }
  return 0;
}
