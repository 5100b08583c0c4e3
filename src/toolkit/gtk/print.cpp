// window.print() from a page. A document that the access policy does not trust, or
// one framed by such a document, cannot ask (web_extension/print_refusal.cpp); the
// engine does not say which frame asks, so here the shell decides by the window's
// top-level document: a page the access policy does not trust gets no dialog. One
// dialog at a time, and a request that comes again within a few seconds of the user
// closing the dialog is ignored, so a page cannot keep the dialog (and with it the
// application's scripts) up in a loop.

#include "platform/report.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"

namespace toolkit::gtk {
namespace {

constexpr std::chrono::seconds print_pause{3};

void ignored(const std::string& why) { platform::report("忽略打印请求：", why); }

void print(const std::shared_ptr<AppState>& state, const std::string& label, WebKitPrintOperation* operation) {
  WindowEntry* entry = state->find(label);
  if (!entry) return;
  if (entry->printing) return ignored("打印对话框已经打开");
  if (!state->delegate.access.trusts || !state->delegate.access.trusts(entry->top))
    return ignored("顶层页面 " + entry->top.origin + " 不在访问策略允许的来源之内");
  const auto now = std::chrono::steady_clock::now();
  if (entry->print_dismissed && now - *entry->print_dismissed < print_pause)
    return ignored("打印对话框刚刚关闭");
  open_print_dialog(state, label, operation);
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  const auto* watch = static_cast<const ShellRef*>(data);
  guarded("a print request", [&] {
    if (auto state = watch->state.lock()) print(state, watch->label, operation);
  });
  return TRUE;  // the engine's own dialog never opens
}

}  // namespace

void watch_print_requests(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label) {
  connect(view, "print", G_CALLBACK(on_print), ShellRef{state, label});
}

}  // namespace toolkit::gtk
