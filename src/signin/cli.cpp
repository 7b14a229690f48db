#include "signin/cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared_signin/folder.h"
#include "shared_signin/signout.h"
#include "shared_signin/store.h"
#include "signin/signin_context.h"

namespace shell {

namespace {

struct CliLine {
  bool to_stderr = false;
  std::string text;  // without the line feed
  int exit_status = 0;
};

CliLine signin_cli_line(SigninMode mode) {
  const shared_signin::SharedSignin ctx = build_shared_signin(shared_signin::signin_dir());
  if (mode != SigninMode::SignOut) {
    auto record = shared_signin::load_record(ctx);
    const bool signed_in = record && record->has_value();
    return CliLine{false, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out", 0};
  }
  auto signed_out = shared_signin::sign_out_everywhere(ctx);
  if (!signed_out) {
    if (signed_out.error() == shared_signin::SignOutFailure::Busy) log_refused_signin_dir(ctx.signin_dir);
    return CliLine{true,
                   "shared sign-in: sign-out failed (" +
                       std::string(shared_signin::sign_out_failure_text(signed_out.error())) + ")",
                   2};
  }
  return CliLine{false, *signed_out ? "shared sign-in: signed out (record removed)" : "shared sign-in: signed out (no record)",
                 0};
}

}  // namespace

void run_signin_cli(SigninMode mode) {
  const CliLine line = signin_cli_line(mode);
  std::FILE* stream = line.to_stderr ? stderr : stdout;
  std::fputs((line.text + "\n").c_str(), stream);
  std::fflush(stream);
  std::exit(line.exit_status);
}

}  // namespace shell
