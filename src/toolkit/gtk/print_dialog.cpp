// The print dialog as a dialog owned by its window (owned_dialog.h), in place of the
// engine's, which runs a main loop of its own until the user closes it: the
// session's end could not end it, and a Print chosen after its window had gone
// printed from a destroyed view. Here the answer prints only while the window that
// asked still shows the same view.

#include <gtk/gtkunixprint.h>

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"
#include "toolkit/gtk/owned_dialog.h"

namespace toolkit::gtk {
namespace {

struct PrintRequest {
  ShellRef window;
  WebKitWebView* view;  // compared with the window's, never used after it has gone
  GObjectPtr<WebKitPrintOperation> operation;
};

void print_as_chosen(GtkPrintUnixDialog* dialog, WebKitPrintOperation* operation) {
  GObjectPtr<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(dialog));
  if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog))
    gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
  webkit_print_operation_set_print_settings(operation, settings.get());
  webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(dialog));
  // The operation lives until the engine has printed.
  g_signal_connect(g_object_ref(operation), "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) {
                     g_object_unref(done);
                   }),
                   nullptr);
  webkit_print_operation_print(operation);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  const auto* request = static_cast<const PrintRequest*>(data);
  guarded("answering the print dialog", [&] {
    auto state = request->window.state.lock();
    WindowEntry* entry = state ? state->find(request->window.label) : nullptr;
    if (response == GTK_RESPONSE_OK && entry && entry->view == request->view)
      print_as_chosen(GTK_PRINT_UNIX_DIALOG(dialog), request->operation.get());
  });
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data) {
  const auto* request = static_cast<const PrintRequest*>(data);
  guarded("closing the print dialog", [&] {
    auto state = request->window.state.lock();
    if (WindowEntry* entry = state ? state->find(request->window.label) : nullptr) {
      entry->printing = false;
      entry->print_dismissed = std::chrono::steady_clock::now();
    }
  });
}

}  // namespace

void open_print_dialog(const std::shared_ptr<AppState>& state, const std::string& label,
                       WebKitPrintOperation* operation) {
  WindowEntry* entry = state->find(label);
  if (!entry) return;
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, entry->window);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
    gtk_print_unix_dialog_set_settings(unix_dialog, settings);
  if (GtkPageSetup* page_setup = webkit_print_operation_get_page_setup(operation))
    gtk_print_unix_dialog_set_page_setup(unix_dialog, page_setup);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  // What the engine's printing does with the settings the dialog offers.
  gtk_print_unix_dialog_set_manual_capabilities(
      unix_dialog, static_cast<GtkPrintCapabilities>(
                       GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                       GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_NUMBER_UP |
                       GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
  auto* request = new PrintRequest{ShellRef{state, label}, entry->view,
                                   GObjectPtr<WebKitPrintOperation>(WEBKIT_PRINT_OPERATION(g_object_ref(operation)))};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), request, destroy_with_closure<PrintRequest>,
                        GConnectFlags{});
  entry->printing = true;
  show_owned_dialog(GTK_WINDOW(dialog), entry->window);
}

}  // namespace toolkit::gtk
