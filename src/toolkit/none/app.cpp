// The toolkit on a system without a webview backend (Windows, until one is built:
// docs/windows.md). The layers above it build and their logic runs; every webview
// operation fails with one clear error, and running the application does too.
#include "toolkit/app.h"

namespace toolkit {
namespace {

std::unexpected<std::string> unavailable() { return std::unexpected(std::string("not available on this system")); }

}  // namespace

Result<bool> Window::is_visible() const { return unavailable(); }
Result<void> Window::show() { return unavailable(); }
Result<void> Window::focus() { return unavailable(); }
Result<void> Window::close() { return unavailable(); }
Result<void> Window::set_title(std::string_view) { return unavailable(); }
Result<void*> Window::native_window_handle() const { return unavailable(); }
Result<void> Window::navigate(const url::Url&) { return unavailable(); }
Result<void> Window::reload() { return unavailable(); }
Result<void> Window::evaluate_script(std::string_view) { return unavailable(); }
Result<url::Url> Window::current_url() const { return unavailable(); }
Result<void> Window::clear_browsing_data() { return unavailable(); }
Result<void> Window::use_software_rendering() { return unavailable(); }
Result<void> Window::popup_menu(const Menu&) { return unavailable(); }
Result<void> Window::end_page_process() { return unavailable(); }
Result<void> Window::ask(const Question&, AnswerListener) { return unavailable(); }
Result<void> Window::withdraw_question() { return unavailable(); }

Window::Window(std::shared_ptr<AppState> state, std::string label) : state_(std::move(state)), label_(std::move(label)) {}

std::optional<Window> App::window(std::string_view) const { return std::nullopt; }
Result<Window> App::create_window(WindowSpec) { return unavailable(); }
Result<void> App::post(std::move_only_function<void(App&)>) const { return unavailable(); }
Result<void> App::post_after(std::chrono::milliseconds, std::move_only_function<void(App&)>) const {
  return unavailable();
}
Result<void> App::spawn(std::move_only_function<void()>) const { return unavailable(); }
void App::request_restart() const {}

Result<void> run(Builder, AppDelegate) { return unavailable(); }

}  // namespace toolkit
