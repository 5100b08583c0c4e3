/*
 * Builds the right-click menu as a list of entries and shows it on a window. Edit entries carry an
 * action of the toolkit; the custom ones carry an id that on_menu_event acts on.
 */
#include "menus/context_menu.h"

namespace menus {

namespace {

toolkit::CustomItem custom(std::string_view id, std::string_view label) {
  return toolkit::CustomItem{std::string(id), std::string(label), true, std::nullopt};
}

}  // namespace

toolkit::Menu web_context_menu(bool editable) {
  using toolkit::EditAction;
  using toolkit::EditItem;
  using toolkit::Separator;
  toolkit::Menu menu;
  auto& e = menu.entries;
  if (editable) {
    e.push_back(EditItem{EditAction::undo, "撤销"});
    e.push_back(EditItem{EditAction::redo, "重做"});
    e.push_back(Separator{});
    e.push_back(EditItem{EditAction::cut, "剪切"});
  }
  e.push_back(EditItem{EditAction::copy, "复制"});
  // Paste sits between two entries that both variants have, hence its own test outside the block
  // above.
  if (editable) e.push_back(EditItem{EditAction::paste, "粘贴"});
  e.push_back(EditItem{EditAction::select_all, "全选"});
  e.push_back(Separator{});
  // on_menu_event ignores ids it does not list, so a new custom entry needs a branch there as
  // well.
  e.push_back(custom(back_id, "返回"));
  e.push_back(custom(forward_id, "前进"));
  e.push_back(custom(reload_id, "重新加载"));
  e.push_back(custom(clear_cache_reload_id, "清理缓存并重新加载"));
  e.push_back(Separator{});
  e.push_back(custom(check_update_id, "检查更新"));
  return menu;
}

std::expected<void, std::string> show_web_context_menu(toolkit::Window& window, bool editable) {
  if (auto shown = window.popup_menu(web_context_menu(editable)); !shown)
    return std::unexpected("弹出右键菜单失败：" + shown.error());
  return {};
}

}  // namespace menus
