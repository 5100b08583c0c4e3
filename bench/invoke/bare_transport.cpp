// One webview, one custom scheme that answers every POST with "null": the cost of
// a page call with no access check, no decoding and no dispatch.
#include "scheme_reply.h"

static void answer(WebKitURISchemeRequest* request, gpointer) {
  static const char body[] = "null";
  GInputStream* stream = g_memory_input_stream_new_from_data(body, 4, nullptr);
  reply_json(request, stream, 4);
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  WebKitWebContext* context = webkit_web_context_get_default();
  register_call_scheme(context, "bench-ipc", answer);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
