#include "shell/retry.h"

#include "shell/start_url.h"

namespace shell {

void retry_start_url(toolkit::App& app, std::string window_label, toolkit::Responder responder) {
  auto boot_url = build_boot_url();
  if (!boot_url) {
    responder.reject("无效应用入口地址：" + boot_url.error());
    return;
  }
  auto check = [app, label = std::move(window_label), address = std::move(*boot_url),
                reply = std::move(responder)](std::stop_token) mutable {
    if (!reachable(address)) {
      reply.reject("网络连接不可用");
      return;
    }
    // The navigation belongs to the UI thread. Should the post or the spawn below
    // fail, the task is dropped with its responder, which then answers the call.
    // At the end a check not yet started is skipped, and one under way is left to
    // end on its own: its answer has no page left to go to.
    (void)app.post([label = std::move(label), address = std::move(address),
                    reply = std::move(reply)](toolkit::App& ui) mutable {
      auto window = ui.window(label);
      auto sent = window ? window->navigate(address)
                         : toolkit::Result<void>(std::unexpected("window `" + label + "` not found"));
      if (sent) reply.resolve("null");
      else reply.reject("重新加载失败：" + sent.error());
    });
  };
  (void)app.spawn(toolkit::AtEnd::leave, std::move(check));
}

}  // namespace shell
