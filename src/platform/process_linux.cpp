#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// Starts the same program again with the arguments it was started with.
[[noreturn]] void restart_self() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An AppImage restarts from its file, which an update has just replaced;
  // /proc/self/exe still names the replaced image.
  const char* appimage = std::getenv("APPIMAGE");
  const bool from_appimage = appimage != nullptr && *appimage != '\0' && access(appimage, X_OK) == 0;
  execv(from_appimage ? appimage : "/proc/self/exe", argv.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  std::exit(1);
}

}  // namespace platform
