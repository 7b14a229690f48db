// The shared record in the operating system's credential vault
// (service "ir.moxel.desktop.signin", account "shared"; the secret is the
// record's JSON text).
#pragma once

#include <optional>
#include <string>

#include "os/result.h"
#include "os/vault.h"
#include "shared_signin/context.h"
#include "shared_signin/record.h"

namespace shared_signin {

// The vault entry named by the context; an error when the names are empty.
os::Result<os::VaultEntry> open_vault_entry(const SharedSignin& ctx);

// A valid record, none (no entry, or a stored text that is not a record of
// version 1 keeping the rules), or the vault's error text.
os::Result<std::optional<SharedRecord>> load_record(const SharedSignin& ctx);

// Replaces the entry's secret with the JSON text.
os::Status store_record(const SharedSignin& ctx, const std::string& json);

// Removes the entry; no entry is success too.
os::Status delete_record(const SharedSignin& ctx);

}  // namespace shared_signin
