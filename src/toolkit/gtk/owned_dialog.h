#pragma once
// The shell's own dialogs (print, and prompts to come) never run a nested main loop
// (gtk_dialog_run, webkit_print_operation_run_dialog): the end of the program, a
// quit of the outer loop, cannot end one, and the process would stay with the
// dialog, the profile and its lock after its windows had gone. A dialog is shown
// instead with show_owned_dialog: modal to its window and destroyed with it, so
// that the window closing, or the session's end (which destroys the windows),
// closes it. Its answer comes through "response", and finds its window again by
// label: gone, the answer is dropped.

#include <gtk/gtk.h>

namespace toolkit::gtk {

void show_owned_dialog(GtkWindow* dialog, GtkWindow* owner);

}  // namespace toolkit::gtk
