#pragma once
// Build settings for the application's web developers (KWB_INSPECTOR,
// KWB_EXTRA_ORIGINS), defined in one generated file (developer_tools.cpp.in).
// Release builds have neither: their configure refuses both.
#include <string>
#include <vector>

namespace app {

// F12 and Ctrl+Shift+I open the engine's inspector for the focused window.
bool inspector_enabled();
// Serialised origins ("http://localhost:5173") allowed page calls besides the
// product's own.
std::vector<std::string> extra_origins();

}  // namespace app
