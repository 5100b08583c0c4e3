#include <gio/gio.h>

#include <cstdlib>
#include <memory>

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

}  // namespace

void notify_user(const std::string& summary, const std::string& body) {
  // Only a session bus that is there already: asking GLib for one where none is
  // set would start a bus daemon of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Notice{summary, markup_escaped(body)});
}

}  // namespace platform
