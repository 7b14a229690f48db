// The platform's own vault, behind the replaceable backend of vault.h.
#pragma once

#include <string>

#include "os/vault.h"

namespace os::platform {

Result<VaultSecret> vault_load(const VaultEntry& entry);
Status vault_store(const VaultEntry& entry, const std::string& secret);
Status vault_delete(const VaultEntry& entry);

}  // namespace os::platform
