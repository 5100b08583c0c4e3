/*
 * Reads the origins a frame's document lives under by evaluating a small script in the frame's
 * JavaScript context, then compares them with a list held once per web process. The list has to be
 * set before frames are judged: while it is empty, every origin counts as foreign.
 */
#include "toolkit/gtk/web_extension/document_chain.h"

#include <algorithm>

#include "toolkit/gtk/web_extension/frame_messages.h"

namespace toolkit::gtk::web_process {
namespace {

std::vector<std::string> trusted_origins;

// An about:blank or srcdoc document has its creator's origin, which self.origin gives
// (location.origin would say "null"); ancestorOrigins names each parent's.
constexpr char chain_script[] =
    "(function () { var out = [self.origin], up = location.ancestorOrigins;"
    " for (var i = 0; i < up.length; i++) out.push(up[i]); return out; })()";

std::string text_of(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "null";
  g_free(text);
  return out;
}

}  // namespace

void set_trusted_origins(GVariant* data) {
  trusted_origins.clear();
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(trusted_origins_type))) return;
  gsize count = 0;
  const gchar** origins = g_variant_get_strv(data, &count);
  // The array is ours to free but its strings still belong to the variant, so they are copied
  // first.
  trusted_origins.assign(origins, origins + count);
  g_free(origins);
}

bool trusted(const std::string& origin) {
  // Whole strings are compared, so a listed origin with another port does not match.
  return std::find(trusted_origins.begin(), trusted_origins.end(), origin) != trusted_origins.end();
}

std::optional<DocumentChain> chain_of(WebKitFrame* frame, WebKitScriptWorld* world) {
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!js) return std::nullopt;
  JSCValue* list = jsc_context_evaluate(js, chain_script, -1);
  std::optional<DocumentChain> chain;
  // A script that threw or gave no array leaves the chain unset, which means unknown rather than
  // unframed.
  if (list && jsc_value_is_array(list) && !jsc_context_get_exception(js)) {
    JSCValue* length = jsc_value_object_get_property(list, "length");
    const gint32 count = jsc_value_to_int32(length);
    g_object_unref(length);
    std::vector<std::string> origins;
    for (gint32 i = 0; i < count; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
      origins.push_back(text_of(item));
      g_object_unref(item);
    }
    if (!origins.empty())
      chain = DocumentChain{origins.front(), std::vector<std::string>(origins.begin() + 1, origins.end())};
  }
  // An exception left pending here would be seen by the next user of this context.
  jsc_context_clear_exception(js);
  if (list) g_object_unref(list);
  g_object_unref(js);
  return chain;
}

std::optional<std::string> foreign_ancestor(const DocumentChain& chain) {
  for (const std::string& origin : chain.ancestors)
    if (!trusted(origin)) return origin;
  return std::nullopt;
}

}  // namespace toolkit::gtk::web_process
