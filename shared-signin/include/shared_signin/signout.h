// Sign-out everywhere: ends the shared session on the server, removes the
// shared record and writes the folder's "signed-out-at" marker.
#pragma once

#include <string_view>

#include "shared_signin/context.h"
#include "shared_signin/outcome.h"

namespace shared_signin {

enum class SignOutFailure {
  Busy,     // the lock could not be taken
  NoVault,  // the vault failed to read or delete the record
};
// "busy", "no-vault".
std::string_view sign_out_failure_text(SignOutFailure failure);

// Under the device lock: when a record exists, asks the server to log out
// everywhere (its answer ignored) and deletes the record; then, record or
// not, writes the marker. The value is whether a record existed.
Outcome<bool, SignOutFailure> sign_out_everywhere(const SharedSignin& ctx);

}  // namespace shared_signin
