#include "commands/update_command.h"

#include "app/static_config.h"
#include "update/check_and_install.h"

namespace commands {

update::Settings updater_settings() {
  const app::StaticConfig config = app::static_config();
  update::Settings settings;
  settings.endpoints = config.updater.endpoints;
  settings.pubkey = config.updater.pubkey;
  settings.install_mode = config.updater.install_mode;
  settings.ca_file = config.updater.ca_file;
  settings.stall_seconds = config.updater.stall_seconds;
  settings.product_name = config.product_name;
  settings.current_version = config.version;
  return settings;
}

void start_update_task(toolkit::App& app, toolkit::Responder responder) {
  // Nobody waits for the task and nothing cancels it; overlapping calls are
  // independent tasks.
  app.spawn([app, reply = std::move(responder)]() mutable {
    auto status = update::check_and_install(updater_settings());
    if (!status) return reply.reject(status.error());
    if (status->status == "installed") app.request_restart();
    reply.resolve(status->to_json().dump());
  });
}

}  // namespace commands
