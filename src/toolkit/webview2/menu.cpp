// Native menus: built per call from an ordered list of entries and popped up at the
// pointer once the page call that asked for it has returned (the menu's own loop
// never runs inside the runtime's event). Edit items act on the page's focused
// element through the engine's editing commands; custom items send a menu event.

#include "platform/report.h"
#include "toolkit/json_text.h"
#include "toolkit/webview2/app_state.h"

namespace toolkit {
using namespace webview2;

namespace webview2 {

PopupMenu build_popup_menu(const Menu& menu) {
  PopupMenu out;
  out.menu = CreatePopupMenu();
  if (!out.menu) return out;
  for (const MenuEntry& item : menu.entries) {
    out.actions.push_back(item);
    const auto id = static_cast<UINT_PTR>(out.actions.size());
    if (std::holds_alternative<Separator>(item)) {
      AppendMenuW(out.menu, MF_SEPARATOR, 0, nullptr);
    } else if (const auto* edit = std::get_if<EditItem>(&item)) {
      AppendMenuW(out.menu, MF_STRING, id, wide(edit->label).c_str());
    } else {
      const auto& custom = std::get<CustomItem>(item);
      std::string text = custom.label;
      if (custom.accelerator) text += "\t" + *custom.accelerator;
      AppendMenuW(out.menu, MF_STRING | (custom.enabled ? MF_ENABLED : MF_GRAYED), id, wide(text).c_str());
    }
  }
  return out;
}

std::string edit_script(EditAction action) {
  const char* command = "copy";
  switch (action) {
    case EditAction::undo: command = "undo"; break;
    case EditAction::redo: command = "redo"; break;
    case EditAction::cut: command = "cut"; break;
    case EditAction::copy: command = "copy"; break;
    case EditAction::paste: command = "paste"; break;
    case EditAction::select_all: command = "selectAll"; break;
  }
  return "document.execCommand(" + json_string(command) + ");";
}

void choose_menu_item(const std::shared_ptr<AppState>& state, const std::string& label,
                      const std::vector<MenuEntry>& actions, UINT id) {
  if (id == 0 || id > actions.size()) return;  // dismissed
  const MenuEntry& item = actions[id - 1];
  if (const auto* edit = std::get_if<EditItem>(&item)) {
    WindowEntry* entry = state->find(label);
    if (entry && entry->webview) entry->webview->ExecuteScript(wide(edit_script(edit->action)).c_str(), nullptr);
    return;
  }
  const auto* custom = std::get_if<CustomItem>(&item);
  if (!custom || !custom->enabled || !state->menu_listener) return;
  App app(state);
  const std::string item_id = custom->id;  // the listener may outlive the menu
  state->menu_listener(app, item_id);
}

}  // namespace webview2

Result<void> Window::popup_menu(const Menu& menu) {
  WindowEntry* entry = state_ ? state_->find(label_) : nullptr;
  if (!entry) return std::unexpected("window `" + label_ + "` not found");
  if (!IsWindowVisible(entry->hwnd)) return std::unexpected(std::string("the window is not shown"));
  PopupMenu popup = build_popup_menu(menu);
  if (!popup.menu)
    return std::unexpected("the menu cannot be made: " + platform::describe_os_error(static_cast<int>(GetLastError())));
  POINT at{};
  GetCursorPos(&at);
  auto shown = App(state_).post([state = state_, label = label_, popup = std::move(popup), at](App&) {
    WindowEntry* entry = state->find(label);
    if (entry) {
      // The owner comes to the front first, or the menu stays up after a click elsewhere.
      SetForegroundWindow(entry->hwnd);
      const UINT id = static_cast<UINT>(TrackPopupMenuEx(popup.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                         at.x, at.y, entry->hwnd, nullptr));
      if (WindowEntry* after = state->find(label)) PostMessageW(after->hwnd, WM_NULL, 0, 0);
      choose_menu_item(state, label, popup.actions, id);
    }
    DestroyMenu(popup.menu);
  });
  if (!shown) {
    DestroyMenu(popup.menu);
    return std::unexpected(shown.error());
  }
  return {};
}

}  // namespace toolkit
