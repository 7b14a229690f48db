#include "shared_signin/store.h"

#include "record_rules.h"

namespace shared_signin {

os::Result<os::VaultEntry> open_vault_entry(const SharedSignin& ctx) {
  if (ctx.vault_service.empty() || ctx.vault_account.empty()) {
    return os::error("vault entry needs a service and an account");
  }
  return os::VaultEntry{ctx.vault_service, ctx.vault_account};
}

os::Result<std::optional<SharedRecord>> load_record(const SharedSignin& ctx) {
  auto entry = open_vault_entry(ctx);
  if (!entry) return std::move(entry).take_error();
  auto secret = os::vault_load(*entry);
  if (!secret) return std::move(secret).take_error();
  if (secret->kind == os::VaultLoad::Missing) return std::optional<SharedRecord>{};

  // Whatever else sits in the entry counts as no record.
  auto record = detail::parse_record(secret->secret);
  if (!record || record->v != 1 || !detail::is_valid_user_id(record->user_id) ||
      !detail::is_valid_refresh_token(record->refresh_token)) {
    return std::optional<SharedRecord>{};
  }
  return std::optional<SharedRecord>{std::move(record).value()};
}

os::Status store_record(const SharedSignin& ctx, const std::string& json) {
  auto entry = open_vault_entry(ctx);
  if (!entry) return std::move(entry).take_error();
  return os::vault_store(*entry, json);
}

os::Status delete_record(const SharedSignin& ctx) {
  auto entry = open_vault_entry(ctx);
  if (!entry) return std::move(entry).take_error();
  return os::vault_delete(*entry);
}

}  // namespace shared_signin
