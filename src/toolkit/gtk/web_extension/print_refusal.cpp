#include "toolkit/gtk/web_extension/print_refusal.h"

#include "platform/report.h"

namespace toolkit::gtk::web_process {
namespace {

// Runs in the page's own world before its scripts: what it keeps (Reflect.apply,
// toLowerCase, String, the engine's execCommand) is taken now, so that a page that
// later replaces those cannot steer the check. Both properties are left neither
// writable nor configurable, and the engine's functions stay out of reach.
constexpr char refusal_script[] = R"JS((function (refuse) {
  "use strict";
  var apply = Reflect.apply, lower = String.prototype.toLowerCase, text = String;
  var engineCommand = Document.prototype.execCommand;
  function print() { refuse(); }
  function execCommand(command) {
    var name = text(command);  // converted once: what is checked is what the engine gets
    if (apply(lower, name, []) === "print") { refuse(); return false; }
    var args = [name];
    for (var i = 1; i < arguments.length; i++) args[i] = arguments[i];
    return apply(engineCommand, this, args);
  }
  Object.defineProperty(window, "print", { value: print, writable: false, enumerable: true, configurable: false });
  Object.defineProperty(Document.prototype, "execCommand",
                        { value: execCommand, writable: false, enumerable: true, configurable: false });
}))JS";

// One line per document, however often it asks.
struct Refusal {
  std::string line;
  bool said = false;
};

void on_refused(gpointer data) {
  auto* refusal = static_cast<Refusal*>(data);
  if (refusal->said) return;
  refusal->said = true;
  // The web process writes to the standard error it inherited from the UI process.
  platform::report(refusal->line);
}

void forget(gpointer data) { delete static_cast<Refusal*>(data); }

}  // namespace

void refuse_printing(WebKitFrame* frame, WebKitScriptWorld* world, std::string line) {
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!js) return;
  JSCValue* install = jsc_context_evaluate(js, refusal_script, -1);
  JSCValue* refuse = jsc_value_new_function(js, "refuse", G_CALLBACK(on_refused), new Refusal{std::move(line)},
                                            forget, G_TYPE_NONE, 0);
  JSCValue* done = install && jsc_value_is_function(install)
                       ? jsc_value_function_call(install, JSC_TYPE_VALUE, refuse, G_TYPE_NONE)
                       : nullptr;
  if (JSCException* failed = jsc_context_get_exception(js))
    platform::report("打印限制未能生效：", jsc_exception_get_message(failed));
  jsc_context_clear_exception(js);
  for (JSCValue* value : {install, refuse, done})
    if (value) g_object_unref(value);
  g_object_unref(js);
}

}  // namespace toolkit::gtk::web_process
