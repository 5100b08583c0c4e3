#pragma once
// The shell's version and the texts that carry it. They are defined in one generated
// file (version.cpp.in, from the build setting KWB_VERSION), so a new version
// recompiles that file alone.
#include <string_view>

namespace app {

extern const std::string_view app_version;  // a semantic version, e.g. "1.0.8"
extern const std::string_view user_agent;   // "Vontaro-Desktop-App/" + app_version

}  // namespace app
