#include "platform/graphics_driver.h"

#include <system_error>

namespace platform {

bool proprietary_nvidia_driver_loaded(const std::filesystem::path& root) {
  // The open-source driver is the module "nouveau"; NVIDIA's own, closed or open
  // kernel part, is "nvidia" and reports its version under /proc.
  std::error_code ignored;
  return std::filesystem::exists(root / "sys/module/nvidia", ignored) ||
         std::filesystem::exists(root / "proc/driver/nvidia/version", ignored);
}

}  // namespace platform
