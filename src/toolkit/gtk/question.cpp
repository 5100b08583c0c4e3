// A window's question: a small message dialog over it, never run in a loop of its
// own. It is transient for the window and goes with it, so closing the windows or
// the session's end is never held up by it. One question per window, kept on the
// window's GtkWindow.

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"

namespace toolkit {
namespace gtk {
namespace {

constexpr const char* question_key = "kwb-question";

struct Asked {
  ShellRef window;
  AnswerListener answered;
};

void forget(GtkWindow* parent, GtkWidget* dialog) {
  if (g_object_get_data(G_OBJECT(parent), question_key) == dialog) g_object_set_data(G_OBJECT(parent), question_key, nullptr);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  // The dialog's end frees `data`: keep what the answer needs first.
  const Asked asked = *static_cast<const Asked*>(data);
  guarded("an answer to a question", [&] {
    if (GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog))) forget(parent, GTK_WIDGET(dialog));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    auto state = asked.window.state.lock();
    if (!state || !state->find(asked.window.label)) return;
    App app(state);
    asked.answered(app, response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt);
  });
}

// Destroying a dialog emits no response, so its listener hears nothing.
void withdraw(GtkWindow* parent) {
  auto* shown = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(parent), question_key));
  if (!shown) return;
  g_object_set_data(G_OBJECT(parent), question_key, nullptr);
  gtk_widget_destroy(shown);
}

}  // namespace
}  // namespace gtk

using namespace gtk;

Result<void> Window::ask(const Question& question, AnswerListener answered) {
  auto found = entry_of(state_, label_);
  if (!found) return std::unexpected(found.error());
  WindowEntry* entry = *found;
  withdraw(entry->window);
  GtkWidget* dialog = gtk_message_dialog_new(entry->window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", question.text.c_str());
  if (!question.detail.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_window_set_role(GTK_WINDOW(dialog), "question");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  for (std::size_t i = 0; i < question.answers.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.answers[i].c_str(), static_cast<gint>(i));
  if (!question.answers.empty()) {
    const auto last = static_cast<gint>(question.answers.size() - 1);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), last);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), last)) gtk_widget_grab_focus(button);
  }
  connect(dialog, "response", G_CALLBACK(on_response), Asked{ShellRef{state_, label_}, std::move(answered)});
  // However the dialog goes (with its window, say), the window forgets it.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer parent) { forget(GTK_WINDOW(parent), gone); }),
                   entry->window);
  g_object_set_data(G_OBJECT(entry->window), question_key, dialog);
  gtk_widget_show(dialog);
  return {};
}

Result<void> Window::withdraw_question() {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  withdraw((*entry)->window);
  return {};
}

}  // namespace toolkit
