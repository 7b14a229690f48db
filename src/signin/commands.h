// The five sign-in commands of the panel page and the blocking workers that
// do their record, lock and server work.
#pragma once

#include <string>

#include "frame/frame.h"
#include "shared_signin/outcome.h"

namespace shell {

// Why a worker failed. Text carries its own text ("bad-token",
// "unavailable", ...).
struct SigninError {
  enum class Kind { Busy, Refused, NoVault, Text };
  Kind kind = Kind::Text;
  std::string text;
};
// "busy", "refused", "no-vault", or the carried text.
std::string signin_error_text(const SigninError& error);

using WorkerResult = shared_signin::Outcome<bool, SigninError>;

// Blocking workers; each builds its own context for the given sign-in folder
// and logs its outcome.
// Turns the page's access token into an SSO ticket, the ticket into a client
// session, and stores that session as the shared record.
WorkerResult mint_worker(const std::string& signin_dir, const std::string& access);
// Stores the client session of a ticket another app handed over.
WorkerResult adopt_worker(const std::string& signin_dir, const std::string& ticket);
// Signs out everywhere; true when a record existed.
WorkerResult forget_worker(const std::string& signin_dir);
// Both forget commands: false when shared sign-in is off, else forget_worker
// on the blocking pool ("worker" when it cannot be joined).
WorkerResult run_forget_worker();

// Page commands. moxel_signin_state runs on the event-loop thread; the other
// four are bodies of tasks started with frame::spawn_command_task.
frame::Result<frame::Json> moxel_signin_state(frame::Invoke& invoke);
frame::Result<frame::Json> moxel_signin_mint(frame::Invoke& invoke);
frame::Result<frame::Json> moxel_signin_share(frame::Invoke& invoke);
frame::Result<frame::Json> moxel_signin_forget(frame::Invoke& invoke);
frame::Result<frame::Json> moxel_signin_forget_here(frame::Invoke& invoke);

}  // namespace shell
