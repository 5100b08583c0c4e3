/*
 * Ties a dialog to its owner, then presents it without blocking.
 */
#include "toolkit/gtk/owned_dialog.h"

namespace toolkit::gtk {

void show_owned_dialog(GtkWindow* dialog, GtkWindow* owner) {
  gtk_window_set_transient_for(dialog, owner);
  gtk_window_set_modal(dialog, TRUE);
  // Works through the transient parent set above.
  gtk_window_set_destroy_with_parent(dialog, TRUE);
  gtk_window_present(dialog);
}

}  // namespace toolkit::gtk
