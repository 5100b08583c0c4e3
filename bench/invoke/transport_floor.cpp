// The floor under a large save: one webview with the shell's own page namespace
// script and the same kwb-ipc scheme, whose handler does the least a save needs.
// The page calls invoke("save_download_bytes", {bytes, filename}) exactly as in the
// shell, so the array, its conversion and the chunked POSTs are the same; here:
//   count  the chunks' bytes are read and counted; the call answers the count
//   write  each chunk is written as it arrives to a temporary file in ~/Downloads,
//          which the call syncs and renames to its name, answering the path
// No access check, no limits, no gathering into one buffer, no name cleaning.
//
// Usage: transport-floor count|write URL
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scheme_reply.h"
#include "toolkit/page_namespace.h"

namespace {

bool write_mode = false;
std::string downloads;
std::string temp_path;
int temp_fd = -1;
unsigned long long counted = 0;

void answer(WebKitURISchemeRequest* request, const std::string& json) {
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  reply_json(request, stream, static_cast<gint64>(json.size()));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads the body as the shell does, 64 KiB at a time; a chunk's bytes are counted
// or written, the call's own arguments only read.
bool take_body(WebKitURISchemeRequest* request, bool chunk) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return true;
  static unsigned char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    const gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!chunk) continue;
    counted += static_cast<unsigned long long>(n);
    if (write_mode && ::write(temp_fd, buffer, static_cast<size_t>(n)) != n) ok = false;
  }
  g_object_unref(body);
  return ok;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (write_mode && temp_fd < 0) {
    temp_path = downloads + "/.bench-floor-XXXXXX";
    temp_fd = ::mkstemp(temp_path.data());
  }
  const bool chunk = path.rfind("/chunk/", 0) == 0;
  if (!take_body(request, chunk)) {
    answer(request, "\"the body could not be taken\"");
    return;
  }
  if (chunk) {
    answer(request, "null");
    return;
  }
  if (!write_mode) {
    answer(request, std::to_string(counted));
    counted = 0;
    return;
  }
  const std::string target = downloads + "/bench-floor.bin";
  const int dir = ::open(downloads.c_str(), O_RDONLY | O_DIRECTORY);
  const bool placed = ::fsync(temp_fd) == 0 && ::close(temp_fd) == 0 &&
                      ::renameat2(dir, temp_path.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0;
  ::fsync(dir);
  ::close(dir);
  temp_fd = -1;
  counted = 0;
  answer(request, placed ? "\"" + target + "\"" : "\"the file could not be placed\"");
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s count|write URL\n", argv[0]);
    return 2;
  }
  write_mode = std::string(argv[1]) == "write";
  downloads = std::string(g_get_home_dir()) + "/Downloads";

  WebKitWebContext* context = webkit_web_context_get_default();
  register_call_scheme(context, "kwb-ipc", on_request);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(toolkit::page_namespace_source);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
