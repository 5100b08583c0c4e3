// The least a program must do for the shell's start-up: a frameless splash window
// on a page served from memory, then a hidden main window on the remote page in the
// same web process, shown with the focus at its load, when the splash closes. Also
// the one TCP connect that decides between the remote page and an offline one.
#include <gtk/gtk.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "floor_splash_page.h"  // kSplashPage: the shell's splash page, read at build time

namespace {

// The shell's start-up trace format, so run.py can set the two side by side.
void trace(const char* step) {
  static const bool on = std::getenv("KWB_STARTUP_TRACE") && std::strcmp(std::getenv("KWB_STARTUP_TRACE"), "1") == 0;
  if (!on) return;
  timespec now{}, cpu{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  std::fprintf(stderr, "kwb-startup %.3f cpu=%.3f %s\n", static_cast<double>(now.tv_sec) * 1e3 + now.tv_nsec / 1e6,
               static_cast<double>(cpu.tv_sec) * 1e3 + cpu.tv_nsec / 1e6, step);
}

gboolean traced_map(GtkWidget*, GdkEvent*, gpointer step) {
  trace(static_cast<const char*>(step));
  return FALSE;
}

GtkWidget* splash = nullptr;
GtkWidget* main_window = nullptr;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kSplashPage, std::strlen(kSplashPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kSplashPage)), "text/html");
  g_object_unref(stream);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || gtk_widget_get_visible(main_window)) return;
  gtk_widget_show(main_window);
  gtk_window_present(GTK_WINDOW(main_window));
  if (splash) gtk_widget_destroy(splash);
  splash = nullptr;
}

bool connects(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const int port = g_uri_get_port(parsed) > 0 ? g_uri_get_port(parsed) : 80;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  bool ok = getaddrinfo(g_uri_get_host(parsed), std::to_string(port).c_str(), &hints, &found) == 0;
  g_uri_unref(parsed);
  if (!ok) return false;
  const int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  ok = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  if (fd >= 0) close(fd);
  freeaddrinfo(found);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  trace("entry");
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  trace("display opened");
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve_page, nullptr, nullptr);
  trace("web context made");
  const bool online = connects(argv[1]);
  trace("reachability check done");

  splash = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(splash), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(splash), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(splash), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(splash), TRUE);
  gtk_window_set_position(GTK_WINDOW(splash), GTK_WIN_POS_CENTER);
  GtkWidget* splash_view = webkit_web_view_new_with_context(context);
  gtk_widget_set_size_request(splash_view, 360, 240);
  gtk_container_add(GTK_CONTAINER(splash), splash_view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(splash_view), "floor://localhost/splash.html");
  g_signal_connect(splash, "map-event", G_CALLBACK(traced_map), const_cast<char*>("splash window: mapped"));
  gtk_widget_show_all(splash);
  trace("splash window built");

  main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(main_window), 1440, 960);
  gtk_window_set_position(GTK_WINDOW(main_window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new_with_related_view(WEBKIT_WEB_VIEW(splash_view));
  gtk_container_add(GTK_CONTAINER(main_window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), online ? argv[1] : "floor://localhost/offline.html");
  trace("main window built");
  g_signal_connect(main_window, "map-event", G_CALLBACK(traced_map), const_cast<char*>("main window: mapped"));
  gtk_main();
  return 0;
}
