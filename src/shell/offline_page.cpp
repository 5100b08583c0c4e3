/*
 * Maps each reason to a line of text, carries that line to the local offline page in its address,
 * and recognises the page again by that address.
 */
#include "shell/offline_page.h"

#include "platform/report.h"

namespace shell {

std::string_view offline_line(OfflineReason reason) {
  switch (reason) {
    case OfflineReason::unreachable: return "";
    case OfflineReason::cannot_connect: return "无法连接到服务器";
    case OfflineReason::no_answer: return "服务器没有响应";
    case OfflineReason::connection_reset: return "与服务器的连接被重置";
    case OfflineReason::untrusted_certificate: return "网站证书不受信任，当前网络可能需要先登录";
    case OfflineReason::load_failed: return "页面加载失败";
    case OfflineReason::out_of_memory: return "页面占用内存过多，已停止运行";
    case OfflineReason::keeps_ending: return "页面多次意外退出";
    case OfflineReason::not_responding: return "页面多次没有响应";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

url::Url offline_page_address(OfflineReason reason) {
  // A fixed address of the program's own: it always parses.
  url::Url address = *url::parse(toolkit::local_page_url("offline.html"));
  // Without a line the address has no query at all, as for `unreachable`.
  if (const auto line = offline_line(reason); !line.empty()) address.append_query_pair("reason", line);
  return address;
}

bool is_offline_page(const url::Url& address) {
  // The query is left out of the comparison, so the page is recognised with or without a reason.
  return address.scheme() == toolkit::local_scheme && address.hostname() == "localhost" &&
         address.pathname() == "/offline.html";
}

void show_offline_page(toolkit::Window& main, OfflineReason reason) {
  if (auto shown = main.navigate(offline_page_address(reason)); !shown)
    platform::report("显示离线页面失败：", shown.error());
}

bool main_shows_offline_page(toolkit::App& app) {
  auto main = app.window("main");
  // A missing window becomes an error result, so one test below covers it and an unreadable
  // address; both answer false.
  auto address = main ? main->current_url() : toolkit::Result<url::Url>(std::unexpected(std::string()));
  return address && is_offline_page(*address);
}

}  // namespace shell
