// An in-memory vault for tests: install it with set_vault_backend (or the
// ScopedVaultBackend below) and every os::vault_* call uses it.
//
//   os::MemoryVault vault;
//   os::ScopedVaultBackend use(&vault);
//   vault.put({"ir.moxel.desktop.signin", "shared"}, "{...}");  // seed
//   ... code under test calls os::vault_load / vault_store / vault_delete ...
//   EXPECT_EQ(vault.get({"ir.moxel.desktop.signin", "shared"}), "{...}");
//   vault.fail_with("the keyring is locked");  // every call now fails
//
// Safe to use from several threads at once.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "os/vault.h"

namespace os {

class MemoryVault : public VaultBackend {
 public:
  // The backend calls, as os::vault_load / vault_store / vault_delete see them.
  // While failing, each answers the error text and changes nothing.
  Result<VaultSecret> load(const VaultEntry& entry) override;
  Status store(const VaultEntry& entry, const std::string& secret) override;
  Status remove(const VaultEntry& entry) override;

  // From now on every backend call fails with `message`.
  void fail_with(std::string message);
  // Back to normal operation.
  void stop_failing();

  // Direct access for the test itself; never fails, not counted.
  void put(const VaultEntry& entry, std::string secret);
  std::optional<std::string> get(const VaultEntry& entry) const;
  void clear();
  std::size_t size() const;

  // How many backend calls were made (failed ones included).
  std::size_t calls() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex m_;
  std::map<Key, std::string> items_;
  std::optional<std::string> failure_;
  std::size_t calls_ = 0;
};

// Installs a backend for the scope's lifetime, then restores the platform vault.
class ScopedVaultBackend {
 public:
  explicit ScopedVaultBackend(VaultBackend* backend) { set_vault_backend(backend); }
  ~ScopedVaultBackend() { set_vault_backend(nullptr); }
  ScopedVaultBackend(const ScopedVaultBackend&) = delete;
  ScopedVaultBackend& operator=(const ScopedVaultBackend&) = delete;
};

}  // namespace os
