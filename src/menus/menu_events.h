#pragma once
// What a chosen custom menu item does: back, forward, the cache-aware reload,
// clearing browsing data, and the page's check-update event.

#include <string_view>

#include "toolkit/app.h"

namespace menus {

void on_menu_event(toolkit::App& app, std::string_view item_id);

}  // namespace menus
