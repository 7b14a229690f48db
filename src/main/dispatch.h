// The one hook through which every page command of the shell arrives.
#pragma once

#include <string_view>

#include "frame/frame.h"

namespace shell {

// True when the name is one of the shell's commands (the body then owns the
// answer); false lets the framework answer with its not-found text.
bool invoke_handler(frame::Invoke invoke);

// Whether a command name is served, and how: in place on the event-loop
// thread, or as a task on the shared runtime.
enum class CommandRun { NotHandled, Sync, Async };
CommandRun command_run(std::string_view name);

}  // namespace shell
