// Spell checking in editable fields, with the dictionaries of the user's locale's
// languages, English where none of them has one. Loading a dictionary takes tens of
// milliseconds on the UI thread (and some MiB): it waits for the application's word
// that its first page is up, and then for a moment when the event loop has nothing
// more pressing. The shell's own context menu offers no suggestions.

#include <utility>
#include <vector>

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"
#include "toolkit/spelling.h"

namespace toolkit {
using namespace gtk;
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

}  // namespace

void App::enable_spell_checking() const {
  if (std::exchange(state_->spelling_enabled, true)) return;
  g_idle_add_full(G_PRIORITY_LOW, turn_on, new ShellRef{state_}, destroy<ShellRef>);
}

}  // namespace toolkit
