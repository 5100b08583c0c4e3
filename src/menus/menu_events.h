#pragma once
// What a chosen custom menu item does, always on the main window: back, forward,
// the cache-aware reload, clearing browsing data, and the page's check-update event.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/app.h"
#include "url/url.h"

namespace menus {

inline constexpr std::string_view check_update_script =
    "window.dispatchEvent(new CustomEvent('kwb-native-check-update', { detail: { manual: true } }));";

void on_menu_event(toolkit::App& app, std::string_view item_id);

// The path the cache-reset page returns to: the current path (and "?" query) when
// the current address is an http(s) page of the start URL's origin under "/app",
// else "/app".
std::string return_path(const url::Url& start, const std::optional<url::Url>& current);

// The cache-reset address: the start URL's origin, path "/app/cache-reset", query
// redirect=<return path>&desktop_reset=<timestamp>, no fragment.
url::Url cache_reset_address(url::Url start, const std::optional<url::Url>& current, std::string_view timestamp);

// Sends the main window to the cache-reset page. Errors: "无效应用入口地址：" and the
// parser's reason, or "进入应用缓存刷新页失败：" and the toolkit's error.
std::expected<void, std::string> cache_aware_reload(toolkit::Window& main);

}  // namespace menus
