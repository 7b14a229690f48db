#include "main/shell_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "config/shell_context.h"
#include "frame/webkitgtk.h"
#include "main/dispatch.h"
#include "main/panel.h"
#include "main/setup.h"
#include "moxel/settings.h"
#include "os/system.h"
#include "pages/pages.h"

namespace shell {

SigninMode scan_signin_mode(const std::vector<std::string>& args) {
  bool state = false;
  bool signout = false;
  for (const std::string& a : args) {
    if (a == "--moxel-signin-state") state = true;
    if (a == "--moxel-signout") signout = true;
  }
  if (state) return SigninMode::State;
  if (signout) return SigninMode::SignOut;
  return SigninMode::None;
}

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

struct ContextJob {
  frame::LocalPageTable pages;
  std::optional<frame::Context> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  auto built = config::build_shell_context(std::move(job->pages));
  if (built) job->context = config::to_frame_context(std::move(*built));
  return nullptr;
}

// Builds the application context on a thread of its own with a large stack
// and waits for it at once.
frame::Context build_context_on_own_thread(frame::LocalPageTable pages) {
  ContextJob job{std::move(pages), std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK) == 0 &&
                 pthread_create(&thread, &attr, build_context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

// Test builds name a certificate that the web view accepts for the test
// hosts; the product names none.
void add_test_certificate(frame::Context& context) {
  if (settings::TEST_CERT_FILE.empty()) return;
  std::FILE* f = std::fopen(std::string(settings::TEST_CERT_FILE).c_str(), "rb");
  if (!f) return;
  std::string pem;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) pem.append(buf, n);
  std::fclose(f);
  context.test_certificate_pem = std::move(pem);
  context.test_certificate_hosts = {std::string(settings::APP_HOST), std::string(settings::SIBLING_HOST),
                                    std::string(settings::MAKER_DOMAIN)};
}

void default_env(const char* name) {
  if (!os::env_var(name)) os::set_env_var(name, "1");
}

}  // namespace

int shell_main() {
  frame::LocalPageTable pages = pages::build_local_page_table();
  frame::Context context = build_context_on_own_thread(std::move(pages));

  add_test_certificate(context);
  os::set_app_identity(context.identifier);

  const std::vector<std::string> args = os::command_line_args();
  if (SigninMode mode = scan_signin_mode(args); mode != SigninMode::None) {
    run_signin_cli(mode);  // prints its line and ends the process
  }

  default_env("WEBKIT_DISABLE_DMABUF_RENDERER");
  default_env("WEBKIT_DISABLE_COMPOSITING_MODE");

  SetupEnv env;
  env.start_address = start_address(args);
  env.title = product_display_name();

  frame::AppSpec spec;
  spec.context = std::move(context);
  spec.invoke_handler = invoke_handler;
  spec.setup = [env = std::move(env)](frame::App& app) { return setup_app(app, env); };

  auto ran = frame::run_app(std::move(spec), frame::make_webkitgtk_backend());
  if (!ran) {
    std::fprintf(stderr, "error while running moxel desktop shell: %s\n", ran.error().c_str());
    return 101;
  }
  return *ran;
}

}  // namespace shell
