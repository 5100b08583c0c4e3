// The builder only gathers what run() hands to the backend (app_core.h).
#include <cstdlib>

#include "platform/report.h"
#include "toolkit/app_core.h"

namespace toolkit {

// Each setter moves its argument into the builder and returns the same builder, so calls chain;
// components add up in call order, while a second listener, handler or hook replaces the first.
// adopt() then moves the parts into the core, and must run before run_setup_hook(), which reads
// the hook from there.
Builder& Builder::component(Component component) {
  components_.push_back(std::move(component));
  return *this;
}
Builder& Builder::on_menu_event(MenuEventListener listener) {
  menu_listener_ = std::move(listener);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_activation(ActivationListener listener) {
  activation_listener_ = std::move(listener);
  return *this;
}

void adopt(AppCore& core, Builder&& builder, AppDelegate&& delegate) {
  core.delegate = std::move(delegate);
  core.components = std::move(builder.components_);
  core.menu_listener = std::move(builder.menu_listener_);
  core.invoke_handler = std::move(builder.invoke_handler_);
  core.activation_listener = std::move(builder.activation_listener_);
  core.setup = std::move(builder.setup_);
}

void run_setup_hook(const AppCore& core, App app) {
  // Setting no hook counts as success.
  if (!core.setup) return;
  if (auto done = core.setup(app); !done) {
    platform::report("Failed to setup app: ", done.error());
    // Ends the process at once with status 101, running no destructors or atexit handlers, so
    // run() never returns to its caller.
    std::_Exit(101);
  }
}

}  // namespace toolkit
