// A bare GTK program whose window pops up a plain GtkMenu on a right-click: the
// yardstick for the shell's right-click menu. The menu carries the shell's nine
// entries of a non-editable target, is built per click and destroyed after use.
//
//   bare-menu [x y]    window of 200x150 at (x, y), 0 0 by default

#include <gtk/gtk.h>

#include <cstdlib>

namespace {

constexpr const char* entries[] = {"复制", "全选", nullptr, "返回", "前进", "重新加载", "清理缓存并重新加载",
                                   nullptr, "检查更新"};

void destroy_later(GtkMenuShell* menu, gpointer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref_sink(menu), g_object_unref);
}

gboolean on_press(GtkWidget* window, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY) return FALSE;
  GtkWidget* menu = gtk_menu_new();
  for (const char* label : entries) {
    GtkWidget* item = label ? gtk_menu_item_new_with_label(label) : gtk_separator_menu_item_new();
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  g_signal_connect(menu, "deactivate", G_CALLBACK(destroy_later), nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-menu");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
  if (argc == 3) gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
