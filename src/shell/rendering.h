#pragma once
// How the engine draws, chosen before it starts. On the proprietary NVIDIA driver
// the engine's DMA-BUF renderer cannot allocate its buffers and the windows stay
// blank, so it is turned off there; elsewhere the engine's default stays.
// KWB_RENDERING=auto|software|hardware lets a user or a desktop entry choose.

#include <optional>
#include <string>

namespace shell {

inline constexpr const char* rendering_variable = "KWB_RENDERING";

struct RenderingChoice {
  bool disable_dmabuf_renderer = false;
  bool software = false;  // no hardware acceleration in the views either
  std::string reason;     // for the start-up trace
  bool unknown_setting = false;
};

RenderingChoice choose_rendering(const std::optional<std::string>& setting, bool nvidia_driver_loaded);

// Reads the setting and the driver, prepares the engine's environment and traces
// the choice. Runs before the engine and any other thread start.
RenderingChoice apply_rendering_choice();

}  // namespace shell
