// HTTP authentication challenges. The engine's own dialog covers the whole view
// with the realm, a text the server chooses, and the page's load waits for it; what
// the user types goes to the server that asked. So only a server of an origin the
// access policy trusts gets the dialog (which names its host on a line of its own);
// any other challenge, a frame's among them, is cancelled without a word to the user
// and the page loads on. A proxy's challenge keeps the dialog: the proxy is the
// user's own setting, and the application cannot be reached without it.

#include "platform/report.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"

namespace toolkit::gtk {
namespace {

std::string origin_of(WebKitAuthenticationRequest* request) {
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  if (!origin) return "null";
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text ? text : "null";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

bool dialog_allowed(const std::shared_ptr<AppState>& state, WebKitAuthenticationRequest* request) {
  if (webkit_authentication_request_is_for_proxy(request)) return true;
  const std::string origin = origin_of(request);
  if (state && state->delegate.access.trusts && state->delegate.access.trusts(page_of_origin(origin))) return true;
  platform::report("拒绝身份验证请求：" + origin + " 不在访问策略允许的来源之内");
  return false;
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  bool allowed = false;  // a failure below cancels: no dialog is the safe answer
  guarded("an authentication request", [&] {
    allowed = dialog_allowed(static_cast<const ShellRef*>(data)->state.lock(), request);
  });
  if (allowed) return FALSE;  // the engine's dialog
  webkit_authentication_request_cancel(request);
  return TRUE;
}

}  // namespace

void watch_authentication(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label) {
  connect(view, "authenticate", G_CALLBACK(on_authenticate), ShellRef{state, label});
}

}  // namespace toolkit::gtk
