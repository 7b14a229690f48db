// The context every caller builds before it touches the shared sign-in.
#pragma once

#include <chrono>
#include <string>

#include "shared_signin/client.h"

namespace shared_signin {

struct VaultNames {
  std::string service;  // "ir.moxel.desktop.signin"
  std::string account;  // "shared"
};

VaultNames vault_names();

// Built fresh for each operation and dropped at its end.
struct SharedSignin {
  std::string vault_service;
  std::string vault_account;
  std::string signin_dir;                // the sign-in folder (see signin_dir())
  std::chrono::milliseconds lock_timeout;  // how long lock_device waits
  HttpClient http;
};

inline constexpr std::chrono::milliseconds LOCK_TIMEOUT{3000};

// vault_names(), the given folder (signin_dir() when none), LOCK_TIMEOUT and
// signin_http_client().
SharedSignin make_shared_signin();
SharedSignin make_shared_signin(std::string signin_dir);

}  // namespace shared_signin
