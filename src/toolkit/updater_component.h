#pragma once
// The updater service component's page script: thin page functions that send the
// component's own commands, which the access policy grants to no page. The shell's
// update runs through its page command instead.

#include <string_view>

#include "toolkit/app.h"

namespace toolkit {

inline constexpr std::string_view updater_page_script =
    R"JS(window.__KWB_NATIVE__ && window.__KWB_NATIVE__.updater;)JS";

inline Component updater_component() { return Component{"updater", std::string(updater_page_script)}; }

}  // namespace toolkit
