#pragma once
// What both backends' application state holds alike, and the steps of run() that
// do not depend on the backend: taking the builder's parts and the set-up hook.
#include <vector>

#include "toolkit/app.h"

namespace toolkit {

struct AppCore {
  AppDelegate delegate;
  std::vector<Component> components;
  MenuEventListener menu_listener;
  InvokeHandler invoke_handler;
  ActivationListener activation_listener;
  SetupHook setup;
};

void adopt(AppCore& core, Builder&& builder, AppDelegate&& delegate);

// Runs the set-up hook, once the backend is ready for windows; a failed set-up is
// fatal (run() in app.h).
void run_setup_hook(const AppCore& core, App app);

}  // namespace toolkit
