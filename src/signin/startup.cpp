#include "signin/startup.h"

#include <variant>

#include "shared_signin/client.h"
#include "shared_signin/folder.h"
#include "shared_signin/handoff.h"
#include "shared_signin/record.h"
#include "shared_signin/store.h"
#include "signin/signin_context.h"

namespace shell {

namespace {

using Handoff = std::variant<std::string, StartOutcome>;

// Steps under the device lock; the lock is released when this returns.
Handoff handoff_under_lock(const shared_signin::SharedSignin& ctx, const std::string& start_address) {
  auto lock = shared_signin::lock_device(ctx.signin_dir, ctx.lock_timeout);
  if (!lock) {
    log_refused_signin_dir(ctx.signin_dir);
    return StartOutcome::Busy;
  }

  auto stored = shared_signin::load_record(ctx);
  if (!stored) return StartOutcome::NoVault;
  if (!stored->has_value()) return StartOutcome::NoRecord;
  const shared_signin::SharedRecord& record = **stored;

  // Anything but a refusal (server down, a bad or incomplete reply) leaves
  // the record for the next start.
  auto refreshed = shared_signin::refresh_session(ctx.http, record.refresh_token);
  if (!refreshed) {
    if (refreshed.error() != shared_signin::NetError::Refused) return StartOutcome::Offline;
    (void)shared_signin::delete_record(ctx);
    return StartOutcome::Refused;
  }

  // The refresh token has rotated: keep the new one before anything else.
  auto rotated = shared_signin::new_shared_record(record.user_id, refreshed->refresh_token);
  if (!rotated) return StartOutcome::NoVault;
  if (!shared_signin::store_record(ctx, shared_signin::record_to_json(*rotated))) return StartOutcome::NoVault;

  auto ticket = shared_signin::sso_ticket(ctx.http, refreshed->token);
  if (!ticket) {
    if (ticket.error() != shared_signin::NetError::Refused) return StartOutcome::Offline;
    (void)shared_signin::delete_record(ctx);
    return StartOutcome::Refused;
  }

  std::string address = shared_signin::handoff_url(ctx.http.origin, *ticket, shared_signin::url_path(start_address));
  shared_signin::release_device_lock(*lock);
  return address;
}

}  // namespace

std::string_view start_outcome_text(StartOutcome outcome) {
  switch (outcome) {
    case StartOutcome::NoRecord: return "no-record";
    case StartOutcome::Refused: return "refused";
    case StartOutcome::Offline: return "offline";
    case StartOutcome::Busy: return "busy";
    case StartOutcome::NoVault: return "no-vault";
  }
  return "offline";
}

std::optional<std::string> startup_signin(const std::string& start_address) {
  if (!shared_signin_enabled()) {
    signin_log("start: off");
    return std::nullopt;
  }
  const shared_signin::SharedSignin ctx = build_shared_signin(shared_signin::signin_dir());
  // Whatever happens next, sign-outs up to now are not news to the watch.
  last_signed_out_at.exchange(shared_signin::read_signed_out_at(ctx.signin_dir));

  Handoff handoff = handoff_under_lock(ctx, start_address);
  if (auto* address = std::get_if<std::string>(&handoff)) {
    signin_log("start: shared session → ticket hand-off");
    return std::move(*address);
  }
  signin_log("start: own sign-in (" + std::string(start_outcome_text(std::get<StartOutcome>(handoff))) + ")");
  return std::nullopt;
}

}  // namespace shell
