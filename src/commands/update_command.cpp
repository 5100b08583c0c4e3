#include "commands/update_command.h"

#include "app/static_config.h"
#include "update/check_and_install.h"
#include "update/runs.h"

namespace commands {

update::Settings updater_settings() {
  const app::StaticConfig config = app::static_config();
  update::Settings settings;
  settings.endpoints = config.updater.endpoints;
  settings.pubkey = config.updater.pubkey;
  settings.install_mode = config.updater.install_mode;
  settings.ca_file = config.updater.ca_file;
  settings.stall_seconds = config.updater.stall_seconds;
  settings.max_download_bytes = config.updater.max_download_bytes;
  settings.package_name = config.package.package_name;
  settings.product_name = config.product_name;
  settings.current_version = config.version;
  return settings;
}

void start_update_task(toolkit::App& app, toolkit::Responder responder) {
  // Overlapping calls are independent tasks. The program's end stops or waits for
  // each, reply included (update/runs.h).
  app.spawn([app, reply = std::move(responder)]() mutable {
    const update::RunScope run;
    auto status = update::check_and_install(updater_settings());
    if (!status) return reply.reject(status.error());
    if (status->status == "installed") app.request_restart();
    reply.resolve(status->to_json().dump());
  });
}

}  // namespace commands
