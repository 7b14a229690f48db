#include "signin/commands.h"

#include <string_view>
#include <utility>

#include "main/panel.h"
#include "shared_signin/client.h"
#include "shared_signin/folder.h"
#include "shared_signin/record.h"
#include "shared_signin/signout.h"
#include "shared_signin/store.h"
#include "signin/signin_context.h"
#include "text/utf8.h"
#include "url/url.h"

namespace shell {

namespace {

using shared_signin::NetError;

SigninError text_error(std::string text) { return SigninError{SigninError::Kind::Text, std::move(text)}; }

SigninError from_net(NetError error) {
  switch (error) {
    case NetError::Refused: return SigninError{SigninError::Kind::Refused, {}};
    case NetError::Unavailable: return text_error("unavailable");
    case NetError::BadReply: return text_error("bad-reply");
  }
  return text_error("unavailable");
}

const SigninError NO_VAULT{SigninError::Kind::NoVault, {}};
const SigninError BUSY{SigninError::Kind::Busy, {}};

// The client session of a ticket, stored as the shared record. Runs under
// the device lock.
WorkerResult store_client_session(const shared_signin::SharedSignin& ctx, std::string_view ticket) {
  auto session = shared_signin::client_session(ctx.http, ticket);
  if (!session) return from_net(session.error());
  auto record = shared_signin::new_shared_record(session->user_id, session->refresh_token);
  if (!record) return NO_VAULT;
  // The vault's own text stays here: the page only learns "no-vault".
  if (!shared_signin::store_record(ctx, shared_signin::record_to_json(*record))) return NO_VAULT;
  return true;
}

void log_outcome(std::string_view word, const WorkerResult& result) {
  std::string text(word);
  text.append(": ");
  text.append(result.ok() ? "shared record written" : signin_error_text(result.error()));
  signin_log(text);
}

frame::Result<frame::Json> answer(const WorkerResult& result) {
  if (result.ok()) return frame::Json(result.value());
  return frame::Error{signin_error_text(result.error())};
}

using RecordWorker = WorkerResult (*)(const std::string&, const std::string&);

// Mint and share: window, argument, own page, switch, then the worker on the
// blocking pool.
frame::Result<frame::Json> run_record_command(frame::Invoke& invoke, std::string_view arg_name, RecordWorker worker) {
  auto window = invoke.window();
  if (!window) return frame::Error{window.error()};
  auto text = invoke.arg_string(arg_name);
  if (!text) return frame::Error{text.error()};
  if (!is_own_page(invoke)) return frame::Error{"no"};
  if (!shared_signin_enabled()) return frame::Json(false);
  auto task = frame::shared_runtime().spawn_blocking(
      [worker, dir = shared_signin::signin_dir(), text = std::move(*text)] { return worker(dir, text); });
  auto joined = frame::await_blocking(task);
  if (!joined) return frame::Error{"worker"};
  return answer(*joined);
}

}  // namespace

std::string signin_error_text(const SigninError& error) {
  switch (error.kind) {
    case SigninError::Kind::Busy: return "busy";
    case SigninError::Kind::Refused: return "refused";
    case SigninError::Kind::NoVault: return "no-vault";
    case SigninError::Kind::Text: return error.text;
  }
  return error.text;
}

WorkerResult mint_worker(const std::string& signin_dir, const std::string& access) {
  const shared_signin::SharedSignin ctx = build_shared_signin(signin_dir);
  // The lock lives inside the lambda: it is released before the log line.
  WorkerResult result = [&]() -> WorkerResult {
    if (text::trim_white_space(access).empty()) return text_error("bad-token");
    auto lock = shared_signin::lock_device(ctx.signin_dir, ctx.lock_timeout);
    if (!lock) {
      log_refused_signin_dir(ctx.signin_dir);
      return BUSY;
    }
    // The token goes out exactly as the page sent it.
    auto ticket = shared_signin::sso_ticket(ctx.http, access);
    if (!ticket) return from_net(ticket.error());
    WorkerResult stored = store_client_session(ctx, *ticket);
    shared_signin::release_device_lock(*lock);
    return stored;
  }();
  log_outcome("mint", result);
  return result;
}

WorkerResult adopt_worker(const std::string& signin_dir, const std::string& ticket) {
  const shared_signin::SharedSignin ctx = build_shared_signin(signin_dir);
  WorkerResult result = [&]() -> WorkerResult {
    if (text::trim_white_space(ticket).empty()) return text_error("bad-ticket");
    auto lock = shared_signin::lock_device(ctx.signin_dir, ctx.lock_timeout);
    if (!lock) {
      log_refused_signin_dir(ctx.signin_dir);
      return BUSY;
    }
    WorkerResult stored = store_client_session(ctx, ticket);
    shared_signin::release_device_lock(*lock);
    return stored;
  }();
  log_outcome("adopt", result);
  return result;
}

WorkerResult forget_worker(const std::string& signin_dir) {
  const shared_signin::SharedSignin ctx = build_shared_signin(signin_dir);
  auto signed_out = shared_signin::sign_out_everywhere(ctx);
  if (!signed_out) {
    const bool busy = signed_out.error() == shared_signin::SignOutFailure::Busy;
    if (busy) log_refused_signin_dir(ctx.signin_dir);
    SigninError error = busy ? BUSY : NO_VAULT;
    signin_log("forget: " + signin_error_text(error));
    return error;
  }
  signin_log(*signed_out ? "forget: record removed" : "forget: no record");
  return *signed_out;
}

WorkerResult run_forget_worker() {
  if (!shared_signin_enabled()) return false;
  auto task = frame::shared_runtime().spawn_blocking([dir = shared_signin::signin_dir()] { return forget_worker(dir); });
  auto joined = frame::await_blocking(task);
  if (!joined) return text_error("worker");
  return std::move(*joined);
}

frame::Result<frame::Json> moxel_signin_state(frame::Invoke& invoke) {
  auto window = invoke.window();
  if (!window) return frame::Error{window.error()};
  if (!is_own_page(invoke)) return frame::Error{"no"};
  bool signed_in = false;
  if (shared_signin_enabled()) {
    // A read without the lock; a vault error counts as signed out.
    auto record = shared_signin::load_record(build_shared_signin(shared_signin::signin_dir()));
    signed_in = record && record->has_value();
  }
  return frame::Json{{"signed_in", signed_in}};
}

frame::Result<frame::Json> moxel_signin_mint(frame::Invoke& invoke) {
  return run_record_command(invoke, "access", mint_worker);
}

frame::Result<frame::Json> moxel_signin_share(frame::Invoke& invoke) {
  return run_record_command(invoke, "ticket", adopt_worker);
}

frame::Result<frame::Json> moxel_signin_forget(frame::Invoke&) { return answer(run_forget_worker()); }

frame::Result<frame::Json> moxel_signin_forget_here(frame::Invoke& invoke) {
  auto window = invoke.window();
  if (!window) return frame::Error{window.error()};
  frame::WebView webview = invoke.webview();
  if (!is_own_page(invoke)) return frame::Error{"no"};
  WorkerResult result = run_forget_worker();
  if (!result) return frame::Error{signin_error_text(result.error())};
  // This app's own sign-out is no news to its own watch.
  last_signed_out_at.exchange(shared_signin::read_signed_out_at(shared_signin::signin_dir()));
  signin_log("forget: this app clears its cookies now");
  // The panel opens once the cookies are gone: a load started earlier could
  // still carry them.
  auto panel = url::parse(PANEL_URL);
  (void)webview.clear_browsing_data([webview, href = panel ? panel->href() : std::string()]() mutable {
    if (!href.empty()) (void)webview.navigate(href);
  });
  return frame::Json(result.value());
}

}  // namespace shell
