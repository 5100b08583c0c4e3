// The shell's own module in the engine's web process. The UI process is told of no
// frame whose document goes, so the uploads a frame's page namespace opened would
// stay until the idle rule; here every document learns its frame's id (its uploads
// carry it) and the view hears when a sub-frame's document goes.

#include <webkit2/webkit-web-extension.h>

#include <set>
#include <string>

#include "toolkit/gtk/web_extension/frame_messages.h"

namespace {

using toolkit::gtk::frame_document_gone_message;
using toolkit::gtk::frame_id_global;

WebKitWebExtension* extension = nullptr;
// Sub-frames whose wrapper is watched; the engine drops a frame's wrapper with the frame.
std::set<guint64> watched;

struct WatchedFrame {
  guint64 page_id;
  guint64 frame_id;
};

void tell_view(WebKitWebPage* page, guint64 frame_id) {
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(frame_document_gone_message, g_variant_new_uint64(frame_id)), nullptr, nullptr,
      nullptr);
}

void on_frame_gone(gpointer data, GObject*) {
  auto* frame = static_cast<WatchedFrame*>(data);
  watched.erase(frame->frame_id);
  if (WebKitWebPage* page = webkit_web_extension_get_page(extension, frame->page_id)) tell_view(page, frame->frame_id);
  delete frame;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const guint64 id = webkit_frame_get_id(frame);
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* value = jsc_value_new_string(js, std::to_string(id).c_str());
  jsc_context_set_value(js, frame_id_global, value);
  g_object_unref(value);
  g_object_unref(js);
  // The top-level document's uploads go when the view commits another.
  if (webkit_frame_is_main_frame(frame)) return;
  tell_view(page, id);  // a new document: the frame's earlier one is gone
  if (watched.insert(id).second)
    g_object_weak_ref(G_OBJECT(frame), on_frame_gone, new WatchedFrame{webkit_web_page_get_id(page), id});
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* web_extension) {
  extension = web_extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
