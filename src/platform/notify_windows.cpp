#include "platform/notify.h"

namespace platform {

// A Windows notification belongs to a program the Start menu knows (an application
// user model id on its shortcut, which the installer makes); until then nothing is
// shown, and the caller's line on standard error is the only word.
void notify_user(const std::string&, const std::string&) {}

}  // namespace platform
