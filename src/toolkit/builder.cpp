// The builder only gathers what run() hands to the backend.
#include "toolkit/app.h"

namespace toolkit {

// Components add up in call order, whereas the setters below keep just the last value given.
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
// run() calls the hook after the profile is claimed and before the event loop starts; an empty
// hook is skipped.
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_activation(ActivationListener listener) {
  activation_listener_ = std::move(listener);
  return *this;
}

}  // namespace toolkit
