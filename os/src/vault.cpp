// The vault calls: the test backend while one is set, else the platform's.
#include <atomic>

#include "os/vault.h"
#include "vault_platform.h"

namespace os {

namespace {
std::atomic<VaultBackend*> g_backend{nullptr};
}

void set_vault_backend(VaultBackend* backend) { g_backend.store(backend); }

Result<VaultSecret> vault_load(const VaultEntry& entry) {
  if (VaultBackend* b = g_backend.load()) return b->load(entry);
  return platform::vault_load(entry);
}

Status vault_store(const VaultEntry& entry, const std::string& secret) {
  if (VaultBackend* b = g_backend.load()) return b->store(entry, secret);
  return platform::vault_store(entry, secret);
}

Status vault_delete(const VaultEntry& entry) {
  if (VaultBackend* b = g_backend.load()) return b->remove(entry);
  return platform::vault_delete(entry);
}

}  // namespace os
