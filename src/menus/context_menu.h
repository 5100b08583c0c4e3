#pragma once
// The native right-click menu of the main window's pages: full edit items over
// editable elements, copy and select-all elsewhere, then navigation, cache and
// update items.

#include <expected>
#include <string>
#include <string_view>

#include "toolkit/app.h"

namespace menus {

inline constexpr std::string_view back_id = "menu.view.back";
inline constexpr std::string_view forward_id = "menu.view.forward";
inline constexpr std::string_view reload_id = "menu.view.reload";
inline constexpr std::string_view clear_cache_reload_id = "menu.view.clear-cache-reload";
inline constexpr std::string_view check_update_id = "menu.help.check-update";

// The entries in order: 14 for an editable target, 9 otherwise.
toolkit::Menu web_context_menu(bool editable);

// Body of show_web_context_menu: builds a fresh menu and pops it up at the pointer
// over the calling window.
std::expected<void, std::string> show_web_context_menu(toolkit::Window& window, bool editable);

}  // namespace menus
