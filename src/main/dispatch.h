// The one hook through which every page command of the shell arrives.
#pragma once

#include <functional>
#include <string_view>

#include "config/commands.h"
#include "frame/frame.h"

namespace shell {

// True when the name is one of the shell's commands (the body then owns the
// answer); false lets the framework answer with its not-found text.
bool invoke_handler(frame::Invoke invoke);

// Whether a command name is served, and how: in place on the event-loop
// thread, or as a task on the shared runtime.
using CommandRun = config::CommandRun;
CommandRun command_run(std::string_view name);

// A command body: reads the call's arguments, does the work and returns the
// call's answer. What it throws answers its text through the framework.
using CommandBody = frame::Result<frame::Json> (*)(frame::Invoke&);

// Runs a body as the dispatcher does (Sync in place, Async as a task on the
// shared runtime) and answers the call with what it returns.
void run_command(frame::Invoke invoke, CommandRun run,
                 std::function<frame::Result<frame::Json>(frame::Invoke&)> body);

}  // namespace shell
