#include "main/ready.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "main/panel.h"

namespace shell {

std::atomic<bool> PAGE_READY{false};

frame::Result<frame::Json> moxel_app_ready(frame::Invoke& invoke) {
  auto window = invoke.window();
  if (!window) return frame::Error{window.error()};
  if (!is_own_page(invoke)) return frame::Error{"ready: not the application's own page"};
  PAGE_READY.exchange(true);
  return frame::Json(nullptr);
}

frame::Result<frame::Json> moxel_gate_show(frame::Invoke& invoke) {
  auto window = invoke.window();
  if (!window) return frame::Error{window.error()};
  if (!is_own_page(invoke)) return frame::Error{"gate: not the application's own page"};
  auto shown = window->show();
  if (!shown) return frame::Error{shown.error()};
  return frame::Json(nullptr);
}

frame::Result<frame::Json> moxel_gate_open(frame::Invoke& invoke) { return moxel_gate_show(invoke); }

void splash_watchdog(frame::Window main_window, frame::App app) {
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000));
  while (!PAGE_READY.load() && clock::now() - started < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(100'000'000));
  }
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started).count();
  const char* reason = PAGE_READY.load() ? "page ready" : "timeout";
  std::fprintf(stderr, "splash: closed after %lld ms (%s)\n", static_cast<long long>(elapsed_ms), reason);
  std::fflush(stderr);

  (void)main_window.show();
  (void)main_window.set_focus();
  if (auto splash = app.get_window("splash")) (void)splash->close();
}

}  // namespace shell
