// A running app on the in-memory backend, for tests of command bodies.
//
//   frame::Context ctx;
//   frame::testing::grant(ctx, {"moxel_window_ctl"},
//                         {frame::CallOrigin::remote("https://app.moxel.ir")}, {"main"});
//   frame::testing::Harness h({ctx, shell::invoke_handler, /*setup=*/nullptr});
//   ASSERT_TRUE(h.started()) << h.started().error();
//   h.create_window("main", "https://app.moxel.ir/app/tolvane");
//
//   auto a = h.invoke("moxel_window_ctl", {{"op", "maximize"}});  // from window "main"
//   EXPECT_TRUE(a.ok) << a.error;
//   EXPECT_EQ(a.value, nullptr);
//   EXPECT_EQ(h.backend().ops("main").back().op, frame::WindowOp::Maximize);
//   EXPECT_FALSE(h.answered_twice());
//
// The event loop runs on a thread of the harness (run_app on a TestBackend),
// so bodies behave as in the app: synchronous ones run on the loop, async
// ones on the shared runtime, and their window calls and post-and-waits
// reach the loop. invoke() sends the call as the page API bundle would, from
// the window's web view with its current URL (set it with backend().set_url),
// and waits for the one answer. Every answer is counted: a second answer to a
// call, or one given off the loop thread, shows in answered_twice() /
// answered_off_loop().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/backend.h"
#include "frame/frame.h"
#include "frame/testing/test_backend.h"

namespace frame::testing {

using namespace std::chrono_literals;

// Adds grants of `commands` (page command names, "plugin:..." included) to
// ctx.access.allowed: for pages of `origins` in windows matching `windows`.
void grant(Context& ctx, const std::vector<std::string>& commands,
           std::vector<CallOrigin> origins = {CallOrigin::local()},
           std::vector<std::string> windows = {"*"});

// The one answer of a call.
struct Answer {
  bool ok = false;
  Json value;         // ok: the answer's JSON value
  std::string error;  // not ok: the error text (or the harness's own text on a time-out)
  bool timed_out = false;
};

// An event as a web view got it: the backend ran
// window.__FRAME_INTERNALS__.dispatch(event, payload) in it.
struct DeliveredEvent {
  std::string label;
  std::string event;
  Json payload;
};

class Harness {
 public:
  using CallId = std::size_t;
  static constexpr auto kTimeout = 5s;

  // Starts the app and waits until its setup step has run.
  explicit Harness(AppSpec spec);
  // Ends the app (request_exit(0) if it still runs) and joins the loop thread.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The setup step's result (ok when there was none); an error when the app
  // could not start.
  const Status& started() const { return started_; }
  App app() const;
  TestBackend& backend() { return backend_; }

  // A window with its web view; `url` with "://" is external, else a local
  // page key ("splash.html").
  Result<Window> create_window(const std::string& label, const std::string& url);
  Result<Window> create_window(WindowSettings settings);

  // A page call from the web view `label`; waits for its answer.
  Answer invoke(const std::string& cmd, Json args = Json::object(),
                const std::string& label = "main", std::chrono::milliseconds timeout = kTimeout);
  // The same with the raw message text the bundle would send
  // ({"cmd": ..., "args": "<JSON text>"}).
  Answer invoke_message(std::string message, const std::string& label = "main",
                        std::chrono::milliseconds timeout = kTimeout);
  // Sends without waiting; wait() takes the answer.
  CallId invoke_async(const std::string& cmd, Json args = Json::object(),
                      const std::string& label = "main");
  // `sender_url`: the address of the sending document, when it is not the
  // web view's current URL (a call from a page being navigated away from);
  // `sender_origin`: its origin, when it is not the origin of that address
  // (a document its server sandboxed has "null").
  CallId send_message(std::string message, const std::string& label = "main",
                      std::optional<std::string> sender_url = std::nullopt,
                      std::optional<std::string> sender_origin = std::nullopt);
  Answer invoke_from(const std::string& sender_url, const std::string& cmd, Json args = Json::object(),
                     const std::string& label = "main", std::chrono::milliseconds timeout = kTimeout);
  Answer invoke_with_origin(const std::string& sender_origin, const std::string& cmd,
                            Json args = Json::object(), const std::string& label = "main",
                            std::chrono::milliseconds timeout = kTimeout);
  Answer wait(CallId id, std::chrono::milliseconds timeout = kTimeout);
  // How many times the call was answered so far (0, 1, or a fault).
  std::size_t answer_count(CallId id) const;
  bool answered_twice() const;
  bool answered_off_loop() const;

  // Runs fn on the loop thread and waits (false on time-out or a stopped loop).
  bool on_loop(std::function<void()> fn, std::chrono::milliseconds timeout = kTimeout);

  // What the backend would report, delivered on the loop thread.
  void destroy_window(const std::string& label);
  void window_event(const std::string& label, const WindowEvent& event);
  void page_loaded(const std::string& label);
  std::optional<std::string> load_failed(const std::string& label, const LoadFailure& failure);

  // Every event dispatched to a web view so far, in order.
  std::vector<DeliveredEvent> events() const;

  // Waits for the app to end (request_exit, a failed setup) and gives what
  // run_app returned; none on time-out.
  std::optional<Result<int>> wait_exit(std::chrono::milliseconds timeout = kTimeout);

 private:
  struct Call {
    std::size_t answers = 0;
    bool ok = false;
    std::string text;
  };

  TestBackend backend_;
  std::thread loop_;
  std::optional<App> app_;
  Status started_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  bool off_loop_ = false;
  bool ready_ = false;
  std::optional<Result<int>> exit_;
};

}  // namespace frame::testing
