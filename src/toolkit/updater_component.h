#pragma once
// The updater service component. Its page functions are the `updater` member of
// the page namespace, which send the component's own commands; the access policy
// grants those to no page, so the shell's update runs through its page command.

#include "toolkit/app.h"

namespace toolkit {

inline Component updater_component() { return Component{"updater", std::string()}; }

}  // namespace toolkit
