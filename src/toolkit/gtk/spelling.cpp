// Spell checking in editable fields, with the dictionaries of the user's locale's
// languages, English where none of them has one. Loading a dictionary takes tens of
// milliseconds on the UI thread: it waits until the first window has been drawn
// and the event loop has nothing more pressing, so a start pays nothing for it.
// The shell's own context menu offers no suggestions; misspelt words are marked.

#include <vector>

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"
#include "toolkit/spelling.h"

namespace toolkit::gtk {
namespace {

void set_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
  std::vector<const gchar*> names;
  for (const auto& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, names.data());
}

gboolean turn_on(gpointer data) {
  guarded("turning spell checking on", [&] {
    auto state = static_cast<const ShellRef*>(data)->state.lock();
    if (!state || !state->web_context) return;
    std::vector<std::string> locale;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) locale.emplace_back(*name);
    set_languages(state->web_context, spelling_languages(locale));
    // The engine keeps only the languages that have a dictionary.
    const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(state->web_context);
    if (!loaded || !*loaded) set_languages(state->web_context, {fallback_spelling_language});
    webkit_web_context_set_spell_checking_enabled(state->web_context, TRUE);
  });
  return G_SOURCE_REMOVE;
}

gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  g_idle_add_full(G_PRIORITY_LOW, turn_on, new ShellRef(*static_cast<const ShellRef*>(data)), destroy<ShellRef>);
  g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
  return FALSE;
}

}  // namespace

void check_spelling_after_first_window(const std::shared_ptr<AppState>& state, GtkWidget* first_window) {
  connect(first_window, "draw", G_CALLBACK(on_first_draw), ShellRef{state}, G_CONNECT_AFTER);
}

}  // namespace toolkit::gtk
