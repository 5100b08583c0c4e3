// One shell per profile. With a session bus the first shell owns the identifier's
// name, and a later launch hands it an activation that carries the launch's
// startup id or activation token (so the desktop lets the window take the focus),
// then ends. A lock file in the profile covers shells that have no session bus, or
// another one; they hear of later launches over a socket beside it.

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include "platform/launch_channel.h"
#include "platform/platform.h"
#include "platform/profile_lock.h"
#include "platform/report.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/startup_id.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"

namespace toolkit::gtk {

namespace {

// A shell that is on its way out keeps its lock for the moments its engine takes
// to end; a launch just then waits for it rather than going away.
constexpr std::chrono::seconds lock_patience{5};

void on_activate(GApplication*, gpointer data) { come_forward(static_cast<const ShellRef*>(data)->state); }

}  // namespace

void come_forward(const std::weak_ptr<AppState>& weak) {
  guarded("bringing the window forward", [&] {
    auto state = weak.lock();
    if (!state || !state->activation_listener) return;
    App app(state);
    state->activation_listener(app);
  });
}

// GtkApplication does this for an activation over the bus: the window that comes
// forward next does so on behalf of that launch, which the desktop then allows.
void note_startup_id(const std::string& id) {
  if (!usable_startup_id(id)) return;
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id.c_str());
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id.c_str());
}

// A plain GApplication that notes the startup id of each activation, as a
// GtkApplication would: registering one of those costs a start-up more than
// 100 ms of set-up the shell has no use for.
struct ShellInstance {
  GApplication parent;
};
struct ShellInstanceClass {
  GApplicationClass parent_class;
};
G_DEFINE_TYPE(ShellInstance, shell_instance, G_TYPE_APPLICATION)

static void shell_instance_before_emit(GApplication* application, GVariant* platform_data) {
  const char* id = nullptr;
  if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id) && id) note_startup_id(id);
  G_APPLICATION_CLASS(shell_instance_parent_class)->before_emit(application, platform_data);
}
static void shell_instance_class_init(ShellInstanceClass* type) {
  G_APPLICATION_CLASS(type)->before_emit = shell_instance_before_emit;
}
static void shell_instance_init(ShellInstance*) {}

namespace {

// The desktop's activation of the running shell, carrying this launch's startup id
// (GTK's own carries none: GDK has taken it out of the environment by then). The
// reply is awaited, so the request has arrived when this process ends.
bool ask_to_come_forward(GApplication* remote, const std::string& startup_id) {
  GDBusConnection* bus = g_application_get_dbus_connection(remote);
  const gchar* path = g_application_get_dbus_object_path(remote);
  if (!bus || !path) return false;
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  if (!startup_id.empty())
    g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id.c_str()));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, g_application_get_application_id(remote), path,
                                                "org.freedesktop.Application", "Activate",
                                                g_variant_new("(a{sv})", &platform_data), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply) g_variant_unref(reply);
  if (!error) return true;
  platform::report(std::string("cannot reach the running shell over the session bus: ") + error->message);
  g_error_free(error);
  return false;
}

// true: this process owns the name, or there is no bus, or the name's owner did not
// answer (a shell that has just ended): the profile's lock decides. false: another
// shell has it and was sent the activation.
bool own_bus_name(const std::shared_ptr<AppState>& state, const std::string& startup_id) {
  auto* instance = static_cast<GApplication*>(g_object_new(shell_instance_get_type(), "application-id",
                                                          state->delegate.identifier.c_str(), nullptr));
  GError* error = nullptr;
  // Without a session bus GLib registers the program as a non-unique one.
  if (!g_application_register(instance, nullptr, &error)) {
    platform::report(std::string("cannot register on the session bus: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    g_object_unref(instance);
    return true;
  }
  // A remote handle is left to the process: it ends now, or holds no name.
  if (g_application_get_is_remote(instance)) return !ask_to_come_forward(instance, startup_id);
  connect(instance, "activate", G_CALLBACK(on_activate), ShellRef{state});
  state->instance = instance;
  return true;
}

}  // namespace

std::string take_startup_id() {
  auto id = platform::environment_text("DESKTOP_STARTUP_ID");
  if (id && !id->empty()) {
    if (usable_startup_id(*id)) return *id;
    platform::set_environment_text("DESKTOP_STARTUP_ID", "");  // GDK, which reads it next, ignores an empty one
    return {};
  }
  id = platform::environment_text("XDG_ACTIVATION_TOKEN");
  if (!id || !usable_startup_id(*id)) return {};
  platform::set_environment_text("DESKTOP_STARTUP_ID", *id);
  return *id;
}

bool claim_profile(const std::shared_ptr<AppState>& state, const std::string& startup_id) {
  if (!own_bus_name(state, startup_id)) {
    platform::report("已有一个实例在运行：已切换到它的窗口");
    return false;
  }
  GCharPtr folder(g_build_filename(g_get_user_data_dir(), state->delegate.identifier.c_str(), nullptr));
  const std::filesystem::path profile(folder.get());
  const std::filesystem::path lock = profile / "instance.lock";
  auto locked = platform::lock_for_process_lifetime(lock, std::chrono::milliseconds(0));
  if (locked && !*locked) {
    // A shell that this launch's bus does not reach holds the profile.
    if (platform::announce_launch(profile, startup_id)) {
      platform::report("已有一个实例在运行：已切换到它的窗口");
      return false;
    }
    locked = platform::lock_for_process_lifetime(lock, lock_patience);  // it is on its way out
  }
  if (!locked) {
    // A profile that cannot be locked (a read-only home) is used as before.
    platform::report("无法锁定配置文件夹：" + locked.error());
    return true;
  }
  if (!*locked) {
    platform::report("已有一个实例在使用同一配置文件夹");
    return false;
  }
  auto listening = platform::listen_for_launches(profile, [weak = std::weak_ptr<AppState>(state)](std::string id) {
    note_startup_id(id);
    come_forward(weak);
  });
  if (listening) state->launches = std::move(*listening);
  else platform::report("later launches cannot reach this shell without a session bus: " + listening.error());
  return true;
}

void release_profile_name(AppState& state) {
  state.launches.close();
  if (!state.instance) return;
  if (GDBusConnection* bus = g_application_get_dbus_connection(state.instance))
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
}

}  // namespace toolkit::gtk
