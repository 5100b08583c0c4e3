#pragma once
// A top-level script that runs only in documents of the given origins. The
// engine's own allow list for scripts cannot tell ports apart (an application and
// a foreign page may share a host and differ only in port), so the document
// decides by its own origin, before any script of the page has run.

#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// `origins` are serialised origins ("http://127.0.0.1:8000", "kwb://localhost").
// With `user_agent`, also only in documents that have it: those of the window whose
// user agent it is. A pop-up that a window's page opens shares that window's scripts
// (the engine's rule for related views) but not its settings, so the user agent
// tells the window's own documents from the pop-up's.
std::string origin_gated_script(std::string_view script, const std::vector<std::string>& origins,
                                std::string_view user_agent = {});

}  // namespace toolkit
