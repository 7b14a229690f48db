// The program's main routine.
#pragma once

#include <string>
#include <vector>

namespace shell {

enum class SigninMode { None, State, SignOut };

// The command-line scan for the two sign-in modes: every argument, the
// program path included, compared exactly; the state mode wins.
SigninMode scan_signin_mode(const std::vector<std::string>& args);

// The command-line sign-in modes: prints the mode's one line and ends the
// process (exit status 0, or 2 for a failed sign-out).
[[noreturn]] void run_signin_cli(SigninMode mode);

// Builds the context, answers the command-line modes, chooses the start
// address and runs the event loop until the app exits. Returns the exit code.
int shell_main();

}  // namespace shell
