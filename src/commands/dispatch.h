#pragma once
// The command table and dispatch: the only page-command handler.

#include "toolkit/app.h"

namespace commands {

// Returns false for a name outside the table (the toolkit then answers "Command
// <name> not found"); otherwise replies exactly once through the responder.
bool dispatch(toolkit::App& app, toolkit::InvokeCall&& call, toolkit::Responder& responder);

}  // namespace commands
