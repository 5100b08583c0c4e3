#include "shell/network_retry.h"

#include <atomic>
#include <memory>

#include "platform/network_monitor.h"
#include "platform/report.h"
#include "shell/offline_page.h"
#include "shell/retry.h"

namespace shell {

void retry_when_network_returns(toolkit::App& app) {
  // Changes come in bursts (each address and route is one); one retry at a time.
  auto retrying = std::make_shared<std::atomic<bool>>(false);
  platform::on_network_available([app, retrying]() mutable {
    if (!main_shows_offline_page(app) || retrying->exchange(true)) return;
    retry_start_url(
        app, "main",
        toolkit::Responder([retrying](int status, std::string body) {
          retrying->store(false);
          if (status != 200) platform::report("网络恢复后重新加载失败：", body);
        }),
        true);
  });
}

}  // namespace shell
