// Notifications that pages show go to the desktop's notification service with the
// program's name and icon (the engine's own delivery names neither, and offers an
// English action); a click on one brings the shell forward and reaches the page's
// onclick, and a page that closes its notification takes it off the desktop.
// Only a page whose origin the access policy trusts and whose notifications the
// user granted is shown: answers forgotten meanwhile are not delivered, although a
// web process started before still reads its earlier answer.

#include <map>

#include "platform/notify.h"
#include "platform/report.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"

namespace toolkit::gtk {

namespace {

// The notifications on the desktop by the service's id, each held until the
// service or the page closes it. UI thread only.
struct Shown {
  std::weak_ptr<AppState> state;
  std::map<std::uint32_t, GObjectPtr<WebKitNotification>> by_id;
};

Shown& shown() {
  static Shown* instance = new Shown();  // the service's events outlive any window
  return *instance;
}

std::optional<std::uint32_t> id_of(WebKitNotification* notification) {
  for (const auto& [id, held] : shown().by_id)
    if (held.get() == notification) return id;
  return std::nullopt;
}

void on_clicked(std::uint32_t id, const std::string& activation_token) {
  guarded("a click on a notification", [&] {
    auto it = shown().by_id.find(id);
    if (it == shown().by_id.end()) return;
    GObjectPtr<WebKitNotification> notification(static_cast<WebKitNotification*>(g_object_ref(it->second.get())));
    note_startup_id(activation_token);
    come_forward(shown().state);
    webkit_notification_clicked(notification.get());
  });
}

void on_closed_by_service(std::uint32_t id) {
  guarded("a notification closing", [&] {
    auto it = shown().by_id.find(id);
    if (it == shown().by_id.end()) return;
    GObjectPtr<WebKitNotification> notification = std::move(it->second);
    shown().by_id.erase(it);
    webkit_notification_close(notification.get());  // the page's onclose
  });
}

void on_closed_by_page(WebKitNotification* notification, gpointer) {
  guarded("closing a notification", [&] {
    auto id = id_of(notification);
    if (!id) return;
    shown().by_id.erase(*id);
    platform::close_notification(*id);
  });
}

void deliver(const std::shared_ptr<AppState>& state, WebKitNotification* notification) {
  shown().state = state;
  platform::Notification out;
  out.app_name = state->delegate.product_name;
  out.icon = state->delegate.identifier;
  out.desktop_entry = state->delegate.identifier;
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  out.summary = title ? title : "";
  out.body = body ? body : "";
  // The page shows the same notification again (a new one of the same tag): the
  // engine hands the same object, which takes the place of the one on the desktop.
  if (auto id = id_of(notification)) out.replaces = *id;
  GObjectPtr<WebKitNotification> held(static_cast<WebKitNotification*>(g_object_ref(notification)));
  if (!g_signal_handler_find(notification, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                             reinterpret_cast<gpointer>(on_closed_by_page), nullptr))
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed_by_page), nullptr);
  platform::show_notification(out, platform::NotificationEvents{on_clicked, on_closed_by_service},
                              [held = std::shared_ptr<WebKitNotification>(held.release(), g_object_unref)](
                                  std::optional<std::uint32_t> id) {
                                guarded("a notification shown", [&] {
                                  if (!id) return;
                                  for (auto it = shown().by_id.begin(); it != shown().by_id.end();)
                                    it = it->second.get() == held.get() ? shown().by_id.erase(it) : std::next(it);
                                  shown().by_id[*id].reset(static_cast<WebKitNotification*>(g_object_ref(held.get())));
                                });
                              });
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  guarded("a page's notification", [&] {
    auto state = ref->state.lock();
    WindowEntry* entry = state ? state->find(ref->label) : nullptr;
    if (!entry) return;
    const auto& permissions = state->delegate.permissions;
    const bool trusted = state->delegate.access.trusts && state->delegate.access.trusts(entry->top);
    if (!trusted || !permissions.recall || permissions.recall(entry->top.origin, "notifications") != true) {
      platform::report("不显示页面的通知：" + entry->top.origin + " 没有显示通知的许可");
      webkit_notification_close(notification);
      return;
    }
    deliver(state, notification);
  });
  return TRUE;  // never the engine's own delivery
}

}  // namespace

void watch_notifications(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label) {
  connect(view, "show-notification", G_CALLBACK(on_show_notification), ShellRef{state, label});
}

}  // namespace toolkit::gtk
