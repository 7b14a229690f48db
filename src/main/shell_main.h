// The program's main routine.
#pragma once

#include <string>
#include <vector>

namespace shell {

enum class SigninMode { None, State, SignOut };

// The command-line scan for the two sign-in modes: every argument, the
// program path included, compared exactly; the state mode wins.
SigninMode scan_signin_mode(const std::vector<std::string>& args);

// Builds the context, answers the command-line modes, chooses the start
// address and runs the event loop until the app exits. Returns the exit code.
int shell_main();

}  // namespace shell
