#pragma once
// The asynchronous row of the command table: check_and_install_update runs as a
// task on the worker threads, never on the UI thread, and replies from there.

#include "toolkit/app.h"
#include "update/settings.h"

namespace commands {

// The updater's settings from the compiled-in configuration.
update::Settings updater_settings();

// Moves the call into a new task and returns at once. After an update that
// installed and returned normally, the restart is requested before the reply.
void start_update_task(toolkit::App& app, toolkit::Responder responder);

}  // namespace commands
