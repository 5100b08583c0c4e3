// The shell's own module in the engine's web process. The UI process is told of no
// frame whose document goes, nor of the documents that frame a document, so here:
// every document learns its frame's id (its uploads and calls carry it), the view
// hears when a sub-frame's document goes and when a new one is framed by a document
// of a foreign origin, and a document that is not the application's cannot print.

#include <webkit2/webkit-web-extension.h>

#include <exception>
#include <set>
#include <string>

#include "platform/report.h"
#include "toolkit/gtk/web_extension/document_chain.h"
#include "toolkit/gtk/web_extension/frame_messages.h"
#include "toolkit/gtk/web_extension/print_refusal.h"

namespace {

using namespace toolkit::gtk;
using namespace toolkit::gtk::web_process;

WebKitWebExtension* extension = nullptr;
// Sub-frames whose wrapper is watched; the engine drops a frame's wrapper with the frame.
std::set<guint64> watched;

struct WatchedFrame {
  guint64 page_id;
  guint64 frame_id;
};

void tell_view(WebKitWebPage* page, WebKitUserMessage* message) {
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void tell_gone(WebKitWebPage* page, guint64 frame_id) {
  tell_view(page, webkit_user_message_new(frame_document_gone_message, g_variant_new_uint64(frame_id)));
}

void on_frame_gone(gpointer data, GObject*) {
  auto* frame = static_cast<WatchedFrame*>(data);
  watched.erase(frame->frame_id);
  if (WebKitWebPage* page = webkit_web_extension_get_page(extension, frame->page_id)) tell_gone(page, frame->frame_id);
  delete frame;
}

void give_frame_id(WebKitScriptWorld* world, WebKitFrame* frame, guint64 id) {
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* value = jsc_value_new_string(js, std::to_string(id).c_str());
  jsc_context_set_value(js, frame_id_global, value);
  g_object_unref(value);
  g_object_unref(js);
}

// A document that the access policy would not trust, or one framed by such a
// document, cannot print; the second kind is named to the view as well, which
// refuses its calls and downloads.
void judge_chain(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, guint64 id) {
  const auto chain = chain_of(frame, world);
  if (!chain) return refuse_printing(frame, world, "忽略打印请求：无法判明页面的来源");
  const auto foreign = foreign_ancestor(*chain);
  if (!trusted(chain->origin))
    refuse_printing(frame, world, "忽略打印请求：页面 " + chain->origin + " 不在访问策略允许的来源之内");
  else if (foreign)
    refuse_printing(frame, world, "忽略打印请求：页面 " + chain->origin + " 的上层框架 " + *foreign +
                                      " 不在访问策略允许的来源之内");
  if (foreign)
    tell_view(page, webkit_user_message_new(framed_by_foreign_message,
                                            g_variant_new("(tss)", id, chain->origin.c_str(), foreign->c_str())));
}

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  const guint64 id = webkit_frame_get_id(frame);
  give_frame_id(world, frame, id);
  // The top-level document's uploads go when the view commits another.
  if (!webkit_frame_is_main_frame(frame)) {
    tell_gone(page, id);  // a new document: the frame's earlier one is gone
    if (watched.insert(id).second)
      g_object_weak_ref(G_OBJECT(frame), on_frame_gone, new WatchedFrame{webkit_web_page_get_id(page), id});
  }
  judge_chain(world, page, frame, id);
}

// No exception may unwind into the engine, which would end the page's process.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  try {
    window_object_cleared(world, page, frame);
  } catch (const std::exception& e) {
    platform::report("the web-process module failed: ", e.what());
  } catch (...) {
    platform::report("the web-process module failed");
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* web_extension,
                                                                                GVariant* data) {
  extension = web_extension;
  set_trusted_origins(data);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
