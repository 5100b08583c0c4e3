#pragma once
// A notice to the user through the desktop's notification service.

#include <string>

namespace platform {

// Shows a notification where the session bus offers the service; never waits for
// it and never fails the caller: without a session bus nothing is shown.
void notify_user(const std::string& summary, const std::string& body);

}  // namespace platform
