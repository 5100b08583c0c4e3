// Native menus: built per call from an ordered list of entries, popped up at the
// pointer over a window, and destroyed once they are dismissed.

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"

#include <memory>

namespace toolkit::gtk {

namespace {

struct ItemAction {
  ShellRef window;
  std::variant<EditAction, std::string> action;  // edit command, or custom item id
};

const char* editing_command(EditAction action) {
  switch (action) {
    case EditAction::undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case EditAction::redo: return WEBKIT_EDITING_COMMAND_REDO;
    case EditAction::cut: return WEBKIT_EDITING_COMMAND_CUT;
    case EditAction::copy: return WEBKIT_EDITING_COMMAND_COPY;
    case EditAction::paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case EditAction::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  }
  return WEBKIT_EDITING_COMMAND_COPY;
}

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* item = static_cast<const ItemAction*>(data);
  guarded("menu item", [&] {
    auto state = item->window.state.lock();
    if (!state) return;
    if (const auto* edit = std::get_if<EditAction>(&item->action)) {
      if (WindowEntry* entry = state->find(item->window.label))
        webkit_web_view_execute_editing_command(entry->view, editing_command(*edit));
      return;
    }
    if (!state->menu_listener) return;
    App app(state);
    std::string id = std::get<std::string>(item->action);  // the listener may outlive the menu
    state->menu_listener(app, id);
  });
}

// A dismissed menu is destroyed on the next turn of the loop, after its item's
// "activate" has run.
void on_deactivate(GtkMenuShell* shell, gpointer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer menu) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(menu));
        return G_SOURCE_REMOVE;
      },
      g_object_ref_sink(shell), g_object_unref);
}

}  // namespace

Result<void> popup_menu(const std::shared_ptr<AppState>& state, WindowEntry& entry, const Menu& menu) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(entry.window));
  if (!surface || !gtk_widget_get_visible(GTK_WIDGET(entry.window)))
    return std::unexpected(std::string("the window is not shown"));

  std::string label;
  for (const auto& [name, e] : state->windows)
    if (e.window == entry.window) label = name;

  // One menu per window: a request while one shows (the page asking again, a held
  // key's repeat) replaces it. Left up, the first stayed on screen with no grab,
  // and under Wayland the toolkit refuses to map the second above it.
  for (GList* shown = gtk_menu_get_for_attach_widget(GTK_WIDGET(entry.view)); shown; shown = shown->next)
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown->data));

  GtkWidget* shell = gtk_menu_new();
  for (const MenuEntry& item : menu.entries) {
    GtkWidget* widget = nullptr;
    if (std::holds_alternative<Separator>(item)) {
      widget = gtk_separator_menu_item_new();
    } else if (const auto* edit = std::get_if<EditItem>(&item)) {
      widget = gtk_menu_item_new_with_label(edit->label.c_str());
      connect(widget, "activate", G_CALLBACK(on_activate), ItemAction{{state, label}, edit->action});
    } else {
      const auto& custom = std::get<CustomItem>(item);
      widget = gtk_menu_item_new_with_label(custom.label.c_str());
      gtk_widget_set_sensitive(widget, custom.enabled);
      connect(widget, "activate", G_CALLBACK(on_activate), ItemAction{{state, label}, custom.id});
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
  g_signal_connect(shell, "deactivate", G_CALLBACK(on_deactivate), nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(entry.view), nullptr);

  // The pointer is asked for its position over the window.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) {
    gtk_widget_destroy(shell);
    return std::unexpected(std::string("no pointer device"));
  }
  int x = 0;
  int y = 0;
  gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
  GdkRectangle at{x, y, 1, 1};
  // A page call carries no event of its own, yet the menu needs one: without it a
  // menu closes at the first button release (that of the very right-click that
  // asked for it), and under Wayland the compositor grants the pop-up no grab.
  // The user's last press in this window, which led to the call, stands in.
  gtk_menu_popup_at_rect(GTK_MENU(shell), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         entry.last_press.get());
  return {};
}

}  // namespace toolkit::gtk
