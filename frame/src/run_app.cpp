// Building the app on a backend and running its event loop.
#include <exception>

#include "app_core.h"

namespace frame {

Result<int> run_app(AppSpec spec, std::unique_ptr<Backend> backend) {
  if (!backend) return Error{"no backend to run the app on"};
  auto core = std::make_shared<detail::AppCore>(std::move(spec.context),
                                                std::move(spec.invoke_handler), backend.get());
  // The loop runs on this thread.
  core->attach_loop_thread();
  Status init = backend->init(*core);
  if (!init) {
    core->detach_backend();
    return Error{init.error()};
  }

  std::optional<std::string> setup_error;
  int code = backend->run([&] {
    if (!spec.setup) return;
    App app(core);
    Status done;
    try {
      done = spec.setup(app);
    } catch (const std::exception& e) {
      done = Error{e.what()};
    } catch (...) {
      done = Error{"the setup step failed"};
    }
    if (!done) {
      setup_error = done.error();
      backend->quit(1);
    }
  });

  // From here nothing reaches the backend; calls still waiting fail.
  core->detach_backend();
  backend.reset();
  if (setup_error) return Error{*setup_error};
  return code;
}

}  // namespace frame
