// What every sign-in command, the start-up sign-in, the command-line modes
// and the watch share: the switch, the server they talk to, the context each
// call builds, the log line and the marker value this app last acted on.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/context.h"

namespace shell {

// The "signed-out-at" value this app has last acted on (0 at start).
// Written by atomic exchange (start-up sign-in, moxel_signin_forget_here) or
// by compare-exchange (the watch tick).
extern std::atomic<std::int64_t> last_signed_out_at;

// Shared sign-in is on unless MOXEL_SHARED_SIGNIN, with white space trimmed
// at both ends, is "0". Read afresh at every call.
bool shared_signin_enabled();


// The sign-in server: the compiled-in origin and test certificate, unless a
// test has pointed this module at a server of its own.
struct SigninServer {
  std::string origin;         // "https://host[:port]"
  std::string extra_ca_file;  // PEM authorities trusted besides the system's
};
SigninServer signin_server();
// Tests only: every later call talks to `server`; none restores the
// compiled-in one. The product never calls this.
void set_signin_server_for_tests(std::optional<SigninServer> server);

// Vault names, the given sign-in folder, the 3-second lock time-out and the
// sign-in HTTP client for signin_server(). Built fresh for every call.
shared_signin::SharedSignin build_shared_signin(std::string signin_dir);

// "[moxel-signin] " + text + "\n" to standard error, in one write.
void signin_log(std::string_view text);

// For a device lock that could not be taken: when the reason is the sign-in
// folder itself (a link, not a folder, another user's, or writable by
// others), logs one line saying why. The text names the folder, no secret.
void log_refused_signin_dir(const std::string& signin_dir);

}  // namespace shell
