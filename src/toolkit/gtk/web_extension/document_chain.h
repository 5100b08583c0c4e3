#pragma once
// A document's origin and the origins of the documents that frame it, as the engine
// knows them in the web process, judged by the origins the UI process trusts.

#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <vector>

namespace toolkit::gtk::web_process {

struct DocumentChain {
  std::string origin;                  // the document's own ("null" when opaque)
  std::vector<std::string> ancestors;  // its parent's first, the top-level document's last
};

// Takes the module's initialisation data (frame_messages.h: trusted_origins_type);
// anything else trusts nothing.
void set_trusted_origins(GVariant* data);
bool trusted(const std::string& origin);

// The chain of the frame's current document. Read when its window object is new, in
// the page's own world, before any of the page's scripts has run there, so what it
// reads is the engine's own (a script world of the module's own would cost every
// frame a second window object); nothing when the engine gives no answer.
std::optional<DocumentChain> chain_of(WebKitFrame* frame, WebKitScriptWorld* world);

// The nearest ancestor whose origin is not trusted.
std::optional<std::string> foreign_ancestor(const DocumentChain& chain);

}  // namespace toolkit::gtk::web_process
