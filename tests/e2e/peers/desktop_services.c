// The desktop services a shell talks to on its session bus, as a test's peer: the
// notification service and the screen saver's inhibit interface. Each call is one
// JSON line in the log named by the first argument; a test clicks a notification
// by calling Invoke(id, action) on /com/vontaro/test/Desktop, which the service
// then announces as a real server does (ActionInvoked, then NotificationClosed).

#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

static FILE* log_file;
// Raised before use, so the first id is 1; 0 stays free, as Notify takes it to mean that nothing
// is replaced.
static guint32 last_id;
static guint32 last_cookie;
static GDBusConnection* bus;

// The order of the interfaces matters: main picks them by index, 0 for notifications, 1 for the
// screen saver, 2 for the test's own.
static const char introspection[] =
    "<node>"
    " <interface name='org.freedesktop.Notifications'>"
    "  <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "  <method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "   <arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "  <method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "   <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "   <arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "   <arg type='u' direction='out'/></method>"
    "  <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "  <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "  <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    " </interface>"
    " <interface name='org.freedesktop.ScreenSaver'>"
    "  <method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "   <arg type='u' direction='out'/></method>"
    "  <method name='UnInhibit'><arg type='u' direction='in'/></method>"
    " </interface>"
    " <interface name='com.vontaro.test.Desktop'>"
    "  <method name='Invoke'><arg type='u' direction='in'/><arg type='s' direction='in'/></method>"
    " </interface>"
    "</node>";

static void put_string(GString* out, const char* text) {
  g_string_append_c(out, '"');
  // Read as unsigned, since with a signed char the bytes of a UTF-8 sequence would be negative and
  // fall under the control-byte test.
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    if (*p == '"' || *p == '\\') g_string_append_printf(out, "\\%c", *p);
    else if (*p < 0x20) g_string_append_printf(out, "\\u%04x", *p);
    else g_string_append_c(out, (char)*p);
  }
  g_string_append_c(out, '"');
}

// Adds the brace that start_line left open and frees the line, so the caller must not use it
// afterwards.
static void write_line(GString* line) {
  fprintf(log_file, "%s}\n", line->str);
  // Flushed per line, so that a test can read the entry while this process is still running.
  fflush(log_file);
  g_string_free(line, TRUE);
}

// Gives an object that is still open: further fields are appended with a leading comma, and
// write_line closes and frees it.
static GString* start_line(const char* member, const char* sender) {
  GString* line = g_string_new("{\"member\": ");
  put_string(line, member);
  g_string_append(line, ", \"sender\": ");
  put_string(line, sender);
  return line;
}

// Logs the notification with its id before replying, so a client that has the reply can already
// find the line in the log.
static void notify(GVariant* parameters, const char* sender, GDBusMethodInvocation* invocation) {
  const char *app_name, *icon, *summary, *body;
  guint32 replaces;
  gint32 timeout;
  GVariantIter *actions, *hints;
  // The "&s" strings point into parameters and are not freed; the two iterators are allocated here
  // and must be.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints,
                &timeout);
  // A replacement keeps its id and leaves the counter alone: with last_id at 4, replaces 0 gives
  // 5, while replaces 2 gives 2. The id need not have been issued before.
  const guint32 id = replaces ? replaces : ++last_id;
  GString* line = start_line("Notify", sender);
  g_string_append_printf(line, ", \"id\": %u, \"app_name\": ", id);
  put_string(line, app_name);
  g_string_append(line, ", \"icon\": ");
  put_string(line, icon);
  g_string_append(line, ", \"summary\": ");
  put_string(line, summary);
  g_string_append(line, ", \"body\": ");
  put_string(line, body);
  g_string_append(line, ", \"actions\": [");
  const char* action;
  for (int i = 0; g_variant_iter_next(actions, "&s", &action); ++i) {
    if (i) g_string_append(line, ", ");
    put_string(line, action);
  }
  g_string_append(line, "], \"hints\": {");
  const char* key;
  GVariant* value;
  // The key is borrowed, but value is a new reference on each turn, hence the unref at the end of
  // the body.
  for (int i = 0; g_variant_iter_next(hints, "{&sv}", &key, &value); ++i) {
    if (i) g_string_append(line, ", ");
    put_string(line, key);
    g_string_append(line, ": ");
    // Strings are logged bare; other types go through GVariant's text form with its type, so a
    // uint32 of 5 is logged as the string "uint32 5".
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      put_string(line, g_variant_get_string(value, NULL));
    } else {
      gchar* printed = g_variant_print(value, TRUE);
      put_string(line, printed);
      g_free(printed);
    }
    g_variant_unref(value);
  }
  g_string_append(line, "}");
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  write_line(line);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

// Broadcasts from the notification object's path, whichever object was called, with no destination
// set. The floating parameters are consumed by the call.
static void emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal,
                                parameters, NULL);
}

// Serves all registered objects and chooses by member name alone, which works while no two
// interfaces share a method name. Each branch must answer the invocation exactly once.
static void on_call(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                    const char* member, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection; (void)path; (void)interface; (void)data;
  if (strcmp(member, "GetCapabilities") == 0) {
    const char* caps[] = {"actions", "body", "body-markup", "icon-static", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (strcmp(member, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test-desktop", "test", "1", "1.2"));
  } else if (strcmp(member, "Notify") == 0) {
    notify(parameters, sender, invocation);
  } else if (strcmp(member, "CloseNotification") == 0) {
    guint32 id;
    g_variant_get(parameters, "(u)", &id);
    GString* line = start_line(member, sender);
    g_string_append_printf(line, ", \"id\": %u", id);
    write_line(line);
    g_dbus_method_invocation_return_value(invocation, NULL);
    // Sent after the reply, so the caller sees its call completed first. Any id is announced as
    // closed, issued or not; the reason is 3 here and 2 after Invoke.
    emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else if (strcmp(member, "Inhibit") == 0) {
    const char *application, *reason;
    g_variant_get(parameters, "(&s&s)", &application, &reason);
    // Cookies start at 1 and are not remembered: UnInhibit just logs the number it gets, and
    // pairing the two is left to the reader of the log.
    const guint32 cookie = ++last_cookie;
    GString* line = start_line(member, sender);
    g_string_append_printf(line, ", \"cookie\": %u, \"application\": ", cookie);
    put_string(line, application);
    g_string_append(line, ", \"reason\": ");
    put_string(line, reason);
    write_line(line);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
  } else if (strcmp(member, "UnInhibit") == 0) {
    guint32 cookie;
    g_variant_get(parameters, "(u)", &cookie);
    GString* line = start_line(member, sender);
    g_string_append_printf(line, ", \"cookie\": %u", cookie);
    write_line(line);
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (strcmp(member, "Invoke") == 0) {
    guint32 id;
    const char* action;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // Invoke writes no log line; its effect shows in the two signals that follow.
    g_dbus_method_invocation_return_value(invocation, NULL);
    emit("ActionInvoked", g_variant_new("(us)", id, action));
    emit("NotificationClosed", g_variant_new("(uu)", id, 2u));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no %s", member);
  }
}

// Only method calls are handled, as the introspection data declares no properties.
static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

// Logs each bus name once it is owned, with the name in the "sender" field, so a test can tell
// from the log when a service is reachable.
static void on_name(GDBusConnection* connection, const char* name, gpointer data) {
  (void)connection; (void)data;
  GString* line = start_line("NameAcquired", name);
  write_line(line);
}

// Sets up in a fixed order: log, bus, objects, names, main loop. The log comes first because the
// callbacks write to it unchecked. A wrong argument count, an unopened log or a missing bus ends
// with status 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  // Append mode keeps the lines of an earlier run with the same log.
  log_file = fopen(argv[1], "a");
  if (!log_file) return 2;
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "%s\n", error->message);
    return 2;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
  // Pairs each path with its index in the introspection data; the screen saver interface is served
  // at two paths.
  const struct {
    const char* path;
    int interface;
  } objects[] = {{"/org/freedesktop/Notifications", 0}, {"/org/freedesktop/ScreenSaver", 1}, {"/ScreenSaver", 1},
                 {"/com/vontaro/test/Desktop", 2}};
  // Objects are registered before the names are requested, so a client that sees a name appear
  // finds its object in place.
  for (size_t i = 0; i < G_N_ELEMENTS(objects); ++i)
    g_dbus_connection_register_object(bus, objects[i].path, node->interfaces[objects[i].interface], &vtable, NULL,
                                      NULL, NULL);
  for (const char* const* name = (const char* const[]){"org.freedesktop.Notifications", "org.freedesktop.ScreenSaver",
                                                        "com.vontaro.test.Desktop", NULL};
       *name; ++name)
    g_bus_own_name_on_connection(bus, *name, G_BUS_NAME_OWNER_FLAGS_NONE, on_name, NULL, NULL, NULL);
  // Nothing here quits the loop. The process runs until it is killed or the session bus closes, as
  // GIO by default exits the process when a connection from g_bus_get_sync is closed.
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
