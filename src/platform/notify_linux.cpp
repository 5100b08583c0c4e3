#include <gio/gio.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/report.h"

#include "platform/notify.h"

namespace platform {
namespace {

struct Notice {
  std::string summary;
  std::string body;
};

// Servers that announce "body-markup" read the body as a subset of XML: a name with
// "&" or "<" would be cut or refused there.
std::string markup_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer bus) {
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
    g_variant_unref(reply);
  g_object_unref(bus);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;
  // Nobody waits for the answer (a missing service answers with an error); the
  // connection is held until it comes, since GLib closes an unused bus connection.
  const gchar* no_actions[] = {nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susss^asa{sv}i)", "Vontaro", 0u, "folder-download", notice->summary.c_str(),
                                       notice->body.c_str(), no_actions, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_answer, bus);
}

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";

// Only a session bus that is there already: asking GLib for one where none is set
// would start a bus daemon of its own.
bool have_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// The pages' notifications: one subscription to the service's signals for the
// process, made with the first notification. The bus matches the sender against the
// name's current owner, so no other peer can click a notification.
struct PageNotifications {
  GDBusConnection* bus = nullptr;  // the process's shared session bus, held once subscribed
  NotificationEvents events;
  // A click's activation token comes in a signal of its own, just before the click.
  std::map<std::uint32_t, std::string> tokens;
};

PageNotifications& page_notifications() {
  static PageNotifications* instance = new PageNotifications();  // for the process's life
  return *instance;
}

void on_service_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer) {
  PageNotifications& self = page_notifications();
  guint32 id = 0;
  const gchar* text = nullptr;
  if (g_str_equal(signal, "ActivationToken") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    self.tokens[id] = text;
  } else if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (!g_str_equal(text, "default")) return;
    std::string token;
    if (auto it = self.tokens.find(id); it != self.tokens.end()) token = std::move(it->second), self.tokens.erase(it);
    if (self.events.clicked) self.events.clicked(id, token);
  } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self.tokens.erase(id);
    if (self.events.closed) self.events.closed(id);
  }
}

struct PendingNotification {
  Notification notification;
  NotificationEvents events;
  std::function<void(std::optional<std::uint32_t>)> shown;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    report("无法显示页面的通知：", error ? error->message : "no answer");
    if (error) g_error_free(error);
    pending->shown(std::nullopt);
    return;
  }
  guint32 id = 0;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  pending->shown(id != 0 ? std::optional<std::uint32_t>(id) : std::nullopt);
}

void on_page_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    report("无法显示页面的通知：", error ? error->message : "no session bus");
    if (error) g_error_free(error);
    pending->shown(std::nullopt);
    return;
  }
  PageNotifications& self = page_notifications();
  if (!self.bus) {
    self.bus = bus;  // kept, with the subscription, for the process's life
    self.events = pending->events;
    g_dbus_connection_signal_subscribe(bus, service_name, service_name, nullptr, service_path, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_service_signal, nullptr, nullptr);
  } else {
    g_object_unref(bus);
  }
  const Notification& n = pending->notification;
  const gchar* actions[] = {"default", "打开", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!n.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
  g_dbus_connection_call(self.bus, service_name, service_path, service_name, "Notify",
                         g_variant_new("(susss^asa{sv}i)", n.app_name.c_str(), n.replaces, n.icon.c_str(),
                                       n.summary.c_str(), markup_escaped(n.body).c_str(), actions,
                                       &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified,
                         pending.release());
}

}  // namespace

void show_notification(const Notification& notification, const NotificationEvents& events,
                       std::function<void(std::optional<std::uint32_t> id)> shown) {
  if (!have_session_bus()) {
    report("无法显示页面的通知：", "no session bus");
    shown(std::nullopt);
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_page_bus, new PendingNotification{notification, events, std::move(shown)});
}

void close_notification(std::uint32_t id) {
  PageNotifications& self = page_notifications();
  if (!self.bus) return;
  g_dbus_connection_call(self.bus, service_name, service_path, service_name, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

void notify_user(const std::string& summary, const std::string& body) {
  // Only a session bus that is there already: asking GLib for one where none is
  // set would start a bus daemon of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Notice{summary, markup_escaped(body)});
}

}  // namespace platform
