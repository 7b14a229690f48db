// The operating system's credential vault: one secret text per
// (service, account) pair. Linux: a Secret Service item; Windows: a generic
// credential in the Credential Manager.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "os/result.h"

namespace os {

struct VaultEntry {
  std::string service;
  std::string account;
};

enum class VaultLoad { Found, Missing };

struct VaultSecret {
  VaultLoad kind = VaultLoad::Missing;
  std::string secret;  // when Found
};

// Every call is bounded in time: a hung or missing service gives an error
// promptly instead of blocking the caller. On Linux each call (connecting,
// the locked check and the operation itself) ends by this deadline.
// A locked keyring is an error, never "missing", and no call ever asks the
// user to unlock it. Service and account must be UTF-8 text without NUL.
inline constexpr std::chrono::milliseconds VAULT_CALL_DEADLINE{5000};

Result<VaultSecret> vault_load(const VaultEntry& entry);
Status vault_store(const VaultEntry& entry, const std::string& secret);
// Deleting an entry that does not exist is success.
Status vault_delete(const VaultEntry& entry);

// A replaceable vault for tests: while set, the functions above use it.
struct VaultBackend {
  virtual ~VaultBackend() = default;
  virtual Result<VaultSecret> load(const VaultEntry& entry) = 0;
  virtual Status store(const VaultEntry& entry, const std::string& secret) = 0;
  virtual Status remove(const VaultEntry& entry) = 0;
};
// Not owned; nullptr restores the platform vault.
void set_vault_backend(VaultBackend* backend);

}  // namespace os
