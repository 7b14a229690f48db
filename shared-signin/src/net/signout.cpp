#include "shared_signin/signout.h"

#include "marker.h"
#include "shared_signin/folder.h"
#include "shared_signin/store.h"

namespace shared_signin {

std::string_view sign_out_failure_text(SignOutFailure failure) {
  return failure == SignOutFailure::Busy ? "busy" : "no-vault";
}

Outcome<bool, SignOutFailure> sign_out_everywhere(const SharedSignin& ctx) {
  auto lock = lock_device(ctx.signin_dir, ctx.lock_timeout);
  if (!lock) return SignOutFailure::Busy;

  auto record = load_record(ctx);
  if (!record) return SignOutFailure::NoVault;
  const bool existed = record->has_value();
  if (existed) {
    logout_everywhere(ctx.http, (*record)->refresh_token);
    if (!delete_record(ctx)) return SignOutFailure::NoVault;
  }

  // Other apps watch this marker and sign out when it grows.
  detail::write_signed_out_at(ctx.signin_dir,
                              detail::next_signed_out_at(now_ms(), read_signed_out_at(ctx.signin_dir)));
  release_device_lock(*lock);
  return existed;
}

}  // namespace shared_signin
