#include "signin/signin_context.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "moxel/settings.h"
#include "os/system.h"
#include "shared_signin/client.h"
#include "shared_signin/folder.h"
#include "text/utf8.h"

namespace shell {

std::atomic<std::int64_t> last_signed_out_at{0};

namespace {

std::mutex server_mutex;
std::optional<SigninServer> server_override;

}  // namespace

bool shared_signin_enabled() {
  auto value = os::env_var("MOXEL_SHARED_SIGNIN");
  return !value || text::trim_white_space(*value) != "0";
}

SigninServer signin_server() {
  {
    std::lock_guard lock(server_mutex);
    if (server_override) return *server_override;
  }
  return SigninServer{std::string(settings::SIGNIN_ORIGIN), std::string(settings::TEST_CERT_FILE)};
}

void set_signin_server_for_tests(std::optional<SigninServer> server) {
  std::lock_guard lock(server_mutex);
  server_override = std::move(server);
}

shared_signin::SharedSignin build_shared_signin(std::string signin_dir) {
  shared_signin::VaultNames names = shared_signin::vault_names();
  SigninServer server = signin_server();
  return shared_signin::SharedSignin{std::move(names.service), std::move(names.account), std::move(signin_dir),
                                     shared_signin::LOCK_TIMEOUT,
                                     shared_signin::signin_http_client(std::move(server.origin),
                                                                       std::move(server.extra_ca_file))};
}

void signin_log(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  line.append("[moxel-signin] ").append(text).push_back('\n');
  // stderr is unbuffered: one fwrite is one write, so lines of several
  // threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void log_refused_signin_dir(const std::string& signin_dir) {
  if (auto problem = shared_signin::signin_dir_problem(signin_dir)) {
    signin_log("sign-in folder not used: " + *problem);
  }
}

}  // namespace shell
