// Whether a view's page process still answers, as the engine says it. The engine
// times the page's answer to key presses, wheel turns and navigations (not clicks,
// which queue behind the pointer's motion) and calls the process unresponsive when
// about 3 s pass without one; the shell keeps no watch of its own. Ending the
// process is the way out of a page that never answers.

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"

namespace toolkit {
namespace gtk {
namespace {

struct Watch {
  ShellRef window;
  ResponsivenessListener listener;
};

void on_responsive_changed(GObject* object, GParamSpec*, gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  guarded("a page process's responsiveness", [&] {
    auto state = watch->window.state.lock();
    if (!state || !state->find(watch->window.label)) return;
    App app(state);
    watch->listener(app, webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(object)));
  });
}

}  // namespace

void watch_responsiveness(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label,
                          ResponsivenessListener listener) {
  if (!listener) return;
  connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
          Watch{ShellRef{state, label}, std::move(listener)});
}

}  // namespace gtk

Result<void> Window::end_page_process() {
  auto entry = gtk::entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  // The engine reports the end (web-process-terminated) before this returns.
  webkit_web_view_terminate_web_process((*entry)->view);
  return {};
}

}  // namespace toolkit
