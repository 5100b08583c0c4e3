#pragma once
// Which graphics driver the kernel runs, for choosing how the engine draws.

#include <filesystem>

namespace platform {

// Whether the proprietary NVIDIA kernel driver is loaded, as the system under
// `root` shows it ("/" on a running system).
bool proprietary_nvidia_driver_loaded(const std::filesystem::path& root);

}  // namespace platform
