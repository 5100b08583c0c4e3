#pragma once
// Printing that a document may not ask for. The print dialog is modal and the
// engine's UI-process interface does not say which frame asks, so a document that
// is not the application's loses the means to ask, in the web process, before any
// of its own scripts runs.

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace toolkit::gtk::web_process {

// window.print() and document.execCommand("print") do nothing in the frame's current
// document; the first attempt writes `line` on standard error.
void refuse_printing(WebKitFrame* frame, WebKitScriptWorld* world, std::string line);

}  // namespace toolkit::gtk::web_process
