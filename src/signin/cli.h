// The two command-line modes: report the shared sign-in, or sign out
// everywhere. Both run before any window or display exists.
#pragma once

#include "main/shell_main.h"

namespace shell {

// Prints the mode's one line and ends the process with its status:
// - state: "shared sign-in: signed in" / "signed out" (a vault failure reads
//   as signed out) on standard output, status 0;
// - sign-out: "shared sign-in: signed out (record removed)" / "(no record)"
//   on standard output, status 0, or "shared sign-in: sign-out failed
//   (busy)" / "(no-vault)" on standard error, status 2.
// Neither looks at MOXEL_SHARED_SIGNIN. Callers pass State or SignOut only
// (anything but SignOut reads the state).
[[noreturn]] void run_signin_cli(SigninMode mode);

}  // namespace shell
