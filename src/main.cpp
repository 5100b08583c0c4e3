// Entry: assembles the application on the toolkit's builder in a fixed order,
// creates the context on an 8 MiB thread, and runs until the event loop ends.

#include <cstdlib>
#include <optional>

#include "app/build_settings.h"
#include "app/context.h"
#include "app/default_icon.h"
#include "app/build_settings.h"
#include "app/developer_tools.h"
#include "app/permission_answers.h"
#include "commands/dispatch.h"
#include "commands/engine_download.h"
#include "commands/save_download.h"
#include "menus/menu_events.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "platform/startup_trace.h"
#include "platform/thread.h"
#include "toolkit/app.h"
#include "toolkit/updater_component.h"
#include "toolkit/url_opener.h"
#include "update/update.h"
#include "shell/handoff.h"
#include "shell/rendering.h"
#include "shell/setup.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  platform::report(message);
  std::_Exit(101);
}

// What the toolkit asks of the application, answered from the assembled context.
toolkit::AppDelegate delegate_for(const app::Context& context) {
  toolkit::AppDelegate out;
  out.identifier = context.config.identifier;
  out.product_name = context.config.product_name;
  out.local_pages.serve = [](std::string_view path) {
    const app::EmbeddedPage& page = app::resolve_local_page(path);
    auto html = app::decompress(page);
    return toolkit::LocalResponse{html ? std::move(*html) : std::string(), "text/html"};
  };
  out.access.may_call = [policy = context.policy](std::string_view command, std::string_view window,
                                                  const toolkit::CallerPage& page, const toolkit::CallerPage& top,
                                                  std::span<const toolkit::CallerPage> ancestors) {
    std::vector<app::Page> framing;
    for (const toolkit::CallerPage& ancestor : ancestors) framing.push_back(app::Page{ancestor.local, ancestor.origin});
    return app::allows(policy, command, window, app::Page{page.local, page.origin}, app::Page{top.local, top.origin},
                       framing);
  };
  out.access.refusal_text = [](std::string_view command) { return app::refusal_text(command); };
  out.access.trusts = [policy = context.policy](const toolkit::CallerPage& page) {
    return app::trusts(policy, app::Page{page.local, page.origin});
  };
  out.access.trusted_origins = app::trusted_origins(app::build::product_host, app::extra_origins());
  out.downloads = commands::engine_download_hooks(context.policy);
  out.uploads.folder_for = commands::upload_folder;
  const auto icon = app::default_window_icon();
  out.windows.default_icon_rgba.assign(icon.begin(), icon.end());
  out.windows.inspector = app::inspector_enabled();
  out.windows.mock_capture_devices = app::build::test_build;
  // The answers live in the profile, beside the engine's own data.
  if (auto data = platform::user_data_folder()) {
    auto answers = std::make_shared<app::PermissionFile>(*data / context.config.identifier / "permissions.json");
    out.permissions.recall = [answers](std::string_view origin, std::string_view permission) {
      return answers->recall(origin, permission);
    };
    out.permissions.remember = [answers](std::string_view origin, std::string_view permission, bool granted) {
      answers->remember(origin, permission, granted);
    };
    out.permissions.forget_all = [answers] { answers->forget_all(); };
    out.permissions.origins = [answers](std::string_view permission, bool granted) {
      return answers->origins(permission, granted);
    };
  }
  return out;
}

// What an ended shell left goes on a worker once the profile is claimed: listing a
// large folder holds up no window, and a second launch, which only hands over,
// never looks. Hidden files in Downloads, and the note of an install that a session
// ended under, which is the profile owner's: a second launch while the first one
// installs would remove the note or warn of a repair that is not needed.
toolkit::Result<void> set_up(toolkit::App& app, const std::string& package_name) {
  auto spawned = app.spawn(toolkit::AtEnd::leave, [package_name](std::stop_token) {
    commands::remove_abandoned_downloads();
#if !defined(_WIN32)
    if (auto notice = update::interrupted_install_notice(package_name)) platform::report(*notice);
#endif
  });
  if (!spawned) platform::report(spawned.error().reason);
  return shell::set_up(app);
}

}  // namespace

int main() {
  platform::startup_trace("entry");
  toolkit::Builder builder;
  builder.component(toolkit::url_opener_component(true));
  builder.component(toolkit::updater_component());
  builder.on_menu_event(menus::on_menu_event);
  builder.invoke_handler(commands::dispatch);
  std::optional<app::Context> context;  // assembled below, before the set-up hook runs
  builder.setup([&context](toolkit::App& app) { return set_up(app, context->config.package.package_name); });
  builder.on_activation(shell::bring_forward);

  auto created = platform::run_and_join("context-create", 8 * 1024 * 1024, [&] {
    auto assembled = app::assemble_context();
    if (!assembled) fatal("the generated application context failed during creation: " + assembled.error());
    context = std::move(*assembled);
  });
  if (!created) fatal("unable to create thread with 8MiB stack: " + created.error());
  platform::startup_trace("context created");

  toolkit::AppDelegate delegate = delegate_for(*context);
  delegate.windows.software_rendering = shell::apply_rendering_choice().software;
  // The end of the program (the worker pool drained, an update run stopped or
  // finished) happens inside run, before a restart.
  if (auto ran = toolkit::run(std::move(builder), std::move(delegate)); !ran)
    fatal("error while running the desktop shell: " + ran.error());
  return 0;
}
