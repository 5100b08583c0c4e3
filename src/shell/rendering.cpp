/*
 * Turns the user's setting and the loaded graphics driver into a rendering choice and passes it to
 * the engine through an environment variable. choose_rendering only decides;
 * apply_rendering_choice reads the inputs, sets the variable and traces the reason.
 */
#include "shell/rendering.h"

#include "app/build_settings.h"
#include "platform/graphics_driver.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "platform/startup_trace.h"

namespace shell {

RenderingChoice choose_rendering(const std::optional<std::string>& setting, bool nvidia_driver_loaded) {
  const std::string value = setting.value_or("");
  // An explicit software or hardware setting wins over the driver check.
  if (value == "software") return {true, true, "software (KWB_RENDERING=software)"};
  if (value == "hardware") return {false, false, "engine default (KWB_RENDERING=hardware)"};
  RenderingChoice choice;
  // Unset, empty and "auto" mean the same; another spelling, such as "Software", is flagged and
  // then treated as auto.
  choice.unknown_setting = !value.empty() && value != "auto";
  if (nvidia_driver_loaded) {
    choice.disable_dmabuf_renderer = true;
    choice.reason = "DMA-BUF renderer off (the proprietary NVIDIA driver is loaded)";
  } else {
    choice.reason = "engine default (no proprietary NVIDIA driver)";
  }
  return choice;
}

RenderingChoice apply_rendering_choice() {
  const auto setting = platform::environment_text(rendering_variable);
  std::filesystem::path root = "/";
  if (app::build::test_build) {
    if (auto test_root = platform::environment_text("KWB_TEST_SYSTEM_ROOT"); test_root && !test_root->empty())
      root = *test_root;
  }
  // unknown_setting implies a non-empty setting, which is why the report below may dereference it.
  RenderingChoice choice = choose_rendering(setting, platform::proprietary_nvidia_driver_loaded(root));
  if (choice.unknown_setting)
    platform::report(std::string(rendering_variable) + " 的值无效（可用 auto、software、hardware），按 auto 处理：", *setting);
  // A value the user gave the engine directly stays as it is.
  if (choice.disable_dmabuf_renderer && !platform::environment_text("WEBKIT_DISABLE_DMABUF_RENDERER"))
    platform::set_environment_text("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  platform::startup_trace("rendering: " + choice.reason);
  return choice;
}

}  // namespace shell
