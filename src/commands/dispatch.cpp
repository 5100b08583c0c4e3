#include "commands/dispatch.h"

namespace commands {

bool dispatch(toolkit::App&, toolkit::InvokeCall&&, toolkit::Responder&) { return false; }

}  // namespace commands
