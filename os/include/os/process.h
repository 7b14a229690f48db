// Child processes: look a program up on PATH, start it with arguments and
// chosen standard streams, wait for it or leave it running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/result.h"

namespace os {

// Windows creation flag for children that need no console window. It is
// carried in the request so a Windows build can honour it; POSIX ignores it.
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;

enum class Stdio { Inherit, Null, Capture };

struct Command {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // not including the program itself
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  std::uint32_t creation_flags = 0;
};

// A command for the program with no arguments and every stream inherited;
// the caller fills in `args`, the streams and the flags.
Command new_command(std::string program);

struct Output {
  int exit_code = -1;      // the exit status; a child killed by a signal gives -1
  std::string stdout_text;  // captured bytes (only when out == Capture)
  std::string stderr_text;  // captured bytes (only when err == Capture)
};

// Starts the child and waits for it. A failure to start gives the operating
// system's message text (for a missing program: the "No such file" text).
Result<Output> run_and_capture(const Command& cmd);

// Starts the child and waits for its exit code (streams as given).
Result<int> run_and_wait(const Command& cmd);

// Starts the child detached: not waited for, reaped in the background, its
// handles closed at once. The start failure's message is the error.
Status spawn_detached(const Command& cmd);

// Looks a bare program name up in the absolute folders on PATH (empty and
// relative entries are passed over); a name with a slash is taken as is.
std::optional<std::string> find_program(const std::string& name);

// The standard Windows command-line quoting of one argument (an empty argument
// or one holding a space or tab is wrapped in double quotes, backslashes before
// a quote doubled). Used by the Windows build; tested everywhere.
std::string quote_windows_arg(const std::string& arg);
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace os
