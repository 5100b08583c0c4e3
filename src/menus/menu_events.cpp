/*
 * Turns a chosen menu item into an action on the main window, reporting failures rather than
 * returning them. History and update items run a script in the page. Both reload items go through
 * cache_aware_reload, which builds the cache-reset address from the start URL and carries the
 * current page along as the place to return to.
 */
#include "menus/menu_events.h"

#include "menus/context_menu.h"
#include "platform/report.h"
#include "shell/start_url.h"

namespace menus {

std::string return_path(const url::Url& start, const std::optional<url::Url>& current) {
  if (!current) return "/app";
  const url::Url& page = *current;
  const bool same_origin = page.scheme() == start.scheme() && page.hostname() == start.hostname() &&
                           page.effective_port() == start.effective_port();
  // Needed beside the origin test, since a start URL of another scheme would match a page of that
  // same scheme.
  const bool web = page.scheme() == "http" || page.scheme() == "https";
  if (!same_origin || !web || !page.pathname().starts_with("/app")) return "/app";
  std::string path(page.pathname());
  // The fragment is left out: a page at "/app/notes?id=3#top" gives "/app/notes?id=3".
  if (auto query = page.query()) path.append("?").append(*query);
  return path;
}

url::Url cache_reset_address(url::Url start, const std::optional<url::Url>& current, std::string_view timestamp) {
  std::string back = return_path(start, current);
  start.set_pathname("/app/cache-reset");
  // Cleared first because the pairs below are appended; a query on the start URL would otherwise
  // stay ahead of them.
  start.set_search("");
  start.set_hash("");
  start.append_query_pair("redirect", back);
  start.append_query_pair("desktop_reset", timestamp);
  return start;
}

std::expected<void, std::string> cache_aware_reload(toolkit::Window& main) {
  const std::string start_text = shell::resolve_start_url();
  std::optional<url::Url> current;
  // An unreadable current address is no error: return_path then gives "/app".
  if (auto read = main.current_url()) current = std::move(*read);
  auto start = url::parse(start_text);
  if (!start) return std::unexpected("无效应用入口地址：" + start.error());
  url::Url address = cache_reset_address(std::move(*start), current, shell::boot_timestamp());
  if (auto sent = main.navigate(address); !sent) return std::unexpected("进入应用缓存刷新页失败：" + sent.error());
  return {};
}

void on_menu_event(toolkit::App& app, std::string_view id) {
  // The last else below takes whatever else passes this test as the update item, so a new id needs
  // its own branch too.
  if (id != back_id && id != forward_id && id != reload_id && id != clear_cache_reload_id && id != check_update_id)
    return;
  auto main = app.window("main");
  if (!main) return;

  if (id == back_id) {
    if (auto done = main->evaluate_script("window.history.back();"); !done) platform::report("执行返回失败：", done.error());
  } else if (id == forward_id) {
    if (auto done = main->evaluate_script("window.history.forward();"); !done) platform::report("执行前进失败：", done.error());
  } else if (id == reload_id) {
    if (auto done = cache_aware_reload(*main); !done) {
      platform::report("执行缓存感知重新加载失败：", done.error());
      if (auto plain = main->reload(); !plain) platform::report("执行重新加载失败：", plain.error());
    }
  } else if (id == clear_cache_reload_id) {
    // A failed clearing does not stop the reload, which has no plain fallback here.
    if (auto cleared = main->clear_browsing_data(); !cleared) platform::report("清理 WebView 浏览数据失败：", cleared.error());
    if (auto done = cache_aware_reload(*main); !done) platform::report("清理缓存后重新加载失败：", done.error());
  } else {
    if (auto done = main->evaluate_script(check_update_script); !done) platform::report("触发检查更新失败：", done.error());
  }
}

}  // namespace menus
