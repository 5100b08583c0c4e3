// A top-level load that fails: the engine's error, sorted into what the user is
// told, goes to the window's listener, which may show a page of its own instead of
// the engine's error page. A certificate the system does not trust fails the load
// like any other error: the shell never allows an exception for it.

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"

namespace toolkit {
namespace gtk {
namespace {

struct Watch {
  ShellRef window;
  LoadFailedListener listener;
};

LoadError kind_of(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return LoadError::cancelled;
  if (error->domain == G_TLS_ERROR) return LoadError::untrusted_certificate;
  if (error->domain == G_RESOLVER_ERROR) return LoadError::cannot_connect;
  if (error->domain != G_IO_ERROR) return LoadError::other;
  switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_PROXY_FAILED:
      return LoadError::cannot_connect;
    case G_IO_ERROR_TIMED_OUT:
      return LoadError::no_answer;
    case G_IO_ERROR_CONNECTION_CLOSED:  // ECONNRESET and EPIPE
    case G_IO_ERROR_PARTIAL_INPUT:
      return LoadError::connection_reset;
    default:
      return LoadError::other;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  bool handled = false;
  guarded("a failed page load", [&] {
    auto state = watch->window.state.lock();
    if (!state || !state->find(watch->window.label) || !error) return;
    App app(state);
    handled = watch->listener(app, LoadFailure{kind_of(error), failing_uri ? failing_uri : "", error->message});
  });
  return handled;
}

}  // namespace

void watch_load_failures(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label,
                         LoadFailedListener listener) {
  if (!listener) return;
  // Connected before the engine's own handler, which shows its error page.
  connect(view, "load-failed", G_CALLBACK(on_load_failed), Watch{ShellRef{state, label}, std::move(listener)});
}

}  // namespace gtk
}  // namespace toolkit
