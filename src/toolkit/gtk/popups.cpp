// window.open() of a page, which the engine allows only from a user's click: a
// related window of the shell (the same session and web process, so window.opener
// and postMessage work both ways), for a sign-in through a pop-up. It is never
// "main": its label is its own, so the access policy grants its pages no command,
// and it runs no bridge script, whatever its origin. It stays over the window that
// opened it, centred on it, and goes with it; window.close() closes it. A link with
// target=_blank keeps its treatment (the link script's refused call); only script's
// requests open windows, and no more than a few at once.

#include <algorithm>
#include <string_view>

#include "platform/report.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"

namespace toolkit::gtk {
namespace {

constexpr std::string_view label_prefix = "popup-";
constexpr std::size_t max_popups = 3;
// The size of a window whose page names none; what a page names is kept within the
// screen's work area, and not below what a sign-in form needs.
constexpr int default_width = 800;
constexpr int default_height = 600;
constexpr int least_width = 320;
constexpr int least_height = 240;

std::size_t open_popups(const AppState& state) {
  return static_cast<std::size_t>(std::ranges::count_if(
      state.windows, [](const auto& window) { return window.first.starts_with(label_prefix); }));
}

GdkRectangle work_area(GtkWindow* near) {
  GdkRectangle area{0, 0, 4096, 4096};
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(near));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(near));
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : gdk_display_get_primary_monitor(display);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The page has set the window's features (its size from window.open's features):
// the window shows now.
void on_ready_to_show(WebKitWebView* view, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  guarded("showing a pop-up window", [&] {
    auto state = ref->state.lock();
    WindowEntry* entry = state ? state->find(ref->label) : nullptr;
    if (!entry) return;
    GdkRectangle asked{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
    GtkWindow* opener = gtk_window_get_transient_for(entry->window);
    const GdkRectangle area = work_area(opener ? opener : entry->window);
    const auto fit = [](int wanted, int fallback, int least, int most) {
      return std::clamp(wanted > 0 ? wanted : fallback, std::min(least, most), std::max(most, 1));
    };
    gtk_window_set_default_size(entry->window, fit(asked.width, default_width, least_width, area.width),
                                fit(asked.height, default_height, least_height, area.height));
    gtk_widget_show(GTK_WIDGET(entry->window));
  });
}

// window.close() from its page.
void on_close(WebKitWebView*, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  guarded("closing a pop-up window", [&] {
    auto state = ref->state.lock();
    if (WindowEntry* entry = state ? state->find(ref->label) : nullptr) gtk_widget_destroy(GTK_WIDGET(entry->window));
  });
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  guarded("naming a pop-up window", [&] {
    auto state = ref->state.lock();
    WindowEntry* entry = state ? state->find(ref->label) : nullptr;
    const char* title = webkit_web_view_get_title(view);
    if (entry && title && *title) gtk_window_set_title(entry->window, title);
  });
}

GtkWidget* open_popup(const std::shared_ptr<AppState>& state, const std::string& opener_label, WebKitWebView* opener,
                      WebKitNavigationAction* action) {
  WindowEntry* entry = state->find(opener_label);
  if (!entry) return nullptr;
  // A link or a form with a target opens nothing, as before; script asks with "other".
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER) return nullptr;
  if (open_popups(*state) >= max_popups) {
    platform::report("不打开新窗口：已有 " + std::to_string(max_popups) + " 个弹出窗口");
    return nullptr;
  }
  const std::string label = std::string(label_prefix) + std::to_string(++state->popups_opened);
  // The engine gives a related view the opener's scripts, whatever view it is made
  // with; settings of its own, with the engine's user agent (which an identity
  // provider knows for a browser's), keep the opener's top-level script out
  // (origin_gate.h). It draws as the opener draws.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, nullptr));
  GObjectPtr<WebKitSettings> settings(make_settings(*state, std::nullopt));
  webkit_settings_set_hardware_acceleration_policy(
      settings.get(), webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(opener)));
  webkit_web_view_set_settings(view, settings.get());
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  gtk_window_set_role(window, label.c_str());
  gtk_window_set_transient_for(window, entry->window);
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  adopt_window(state, label, widget, view, {}, {});
  const ShellRef ref{state, label};
  connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), ref);
  connect(view, "close", G_CALLBACK(on_close), ref);
  connect(view, "notify::title", G_CALLBACK(on_title), ref);
  return GTK_WIDGET(view);
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  GtkWidget* view = nullptr;
  guarded("opening a pop-up window", [&] {
    if (auto state = ref->state.lock()) view = open_popup(state, ref->label, opener, action);
  });
  return view;
}

}  // namespace

void watch_popups(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label) {
  connect(view, "create", G_CALLBACK(on_create), ShellRef{state, label});
}

}  // namespace toolkit::gtk
