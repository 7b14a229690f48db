// The in-memory backend: windows and web views are records, every operation
// is recorded, a web view's current URL is whatever the test sets, and the
// event loop is a plain queue run by run() on the thread that called it.
//
// Most tests use it through frame::testing::Harness (harness.h), which runs
// the loop on a thread of its own. The Backend methods follow backend.h (loop
// thread only, except post and on_loop_thread); the inspection and setter
// methods below may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/backend.h"

namespace frame::testing {

struct RecordedOp {
  std::string label;
  WindowOp op = WindowOp::Show;
  WindowOpArgs args;
};

struct Navigation {
  std::string label;
  std::string url;
};

struct EvaluatedScript {
  std::string label;
  std::string script;
};

struct HtmlLoad {
  std::string label;
  std::string html;
  std::string base_uri;
};

// A live window with its web view.
struct TestWindow {
  WindowSettings settings;     // as created
  std::string url;             // the web view's current URL
  // State kept up to date by the window operations; window_query answers it.
  std::string title;
  bool visible = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = false;
  bool resizable = true;
  LogicalSize inner_size;
  // Answers set by the test; they take precedence over the state above.
  std::map<std::string, Json, std::less<>> query_answers;
};

class TestBackend : public Backend {
 public:
  TestBackend() = default;
  ~TestBackend() override;

  // ---- Backend ----
  Status init(BackendHost& host) override;
  int run(std::function<void()> ready) override;
  void quit(int code) override;
  bool post(std::function<void()> fn) override;
  bool on_loop_thread() const override;
  // Records the settings; the web view's URL starts as settings.url.resolved().
  Status create_window(const WindowSettings& settings) override;
  // Records the op and updates the window's state; Close destroys the
  // window at once (as destroy_window).
  Status window_op(const std::string& label, WindowOp op, const WindowOpArgs& args) override;
  Result<Json> window_query(const std::string& label, std::string_view name) override;
  Result<std::string> webview_url(const std::string& label) override;
  // navigate and load_html record, set the current URL (load_html: the base
  // address, or "about:blank") and report a new document (page_loaded).
  Status navigate(const std::string& label, const std::string& url) override;
  // Records the label; `done` runs at once, or when finish_clears() is
  // called while clears are held.
  Status clear_browsing_data(const std::string& label, std::function<void()> done) override;
  Status load_html(const std::string& label, const std::string& html,
                   const std::string& base_uri) override;
  Status eval_script(const std::string& label, const std::string& script) override;
  // fn gets the window's TestWindow record (a TestWindow*).
  Status with_native(const std::string& label, const std::function<void(void*)>& fn) override;

  // ---- the test's side (any thread) ----
  BackendHost* host() const;
  bool has_window(const std::string& label) const;
  std::optional<TestWindow> window(const std::string& label) const;
  std::vector<std::string> window_labels() const;  // live windows, by label
  std::vector<WindowSettings> created() const;      // every window built, in order
  std::vector<RecordedOp> ops() const;              // every window op, in order
  std::vector<RecordedOp> ops(const std::string& label) const;
  std::vector<Navigation> navigations() const;
  std::vector<EvaluatedScript> scripts() const;
  std::vector<HtmlLoad> html_loads() const;
  std::vector<std::string> cleared_browsing_data() const;  // labels, in order
  std::optional<int> quit_code() const;                   // set once quit() ran
  std::size_t queued() const;  // calls posted to the loop and not yet run

  void set_url(const std::string& label, std::string url);
  void set_query_answer(const std::string& label, std::string name, Json value);
  // The next create_window of `label` fails with `error`.
  void fail_create(const std::string& label, std::string error);
  // Runs on the loop thread at the start of every create_window, before the
  // backend looks at the settings: a test can hold the loop inside a build.
  void on_create(std::function<void(const WindowSettings&)> hook);
  // While held, a clear of browsing data does not end: its completion waits
  // for finish_clears(), which posts every waiting one to the loop.
  void hold_clears(bool hold);
  void finish_clears();

  // ---- loop thread only ----
  // The window and its web view go away; the host hears window_destroyed.
  void destroy_window(const std::string& label);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  BackendHost* host_ = nullptr;
  std::thread::id loop_thread_{};
  bool running_ = false;
  bool stopped_ = false;
  int exit_code_ = 0;
  std::optional<int> quit_code_;
  std::deque<std::function<void()>> queue_;

  std::map<std::string, TestWindow, std::less<>> windows_;
  std::map<std::string, std::string> create_errors_;
  std::function<void(const WindowSettings&)> create_hook_;
  std::vector<WindowSettings> created_;
  std::vector<RecordedOp> ops_;
  std::vector<Navigation> navigations_;
  std::vector<EvaluatedScript> scripts_;
  std::vector<HtmlLoad> html_loads_;
  std::vector<std::string> cleared_;
  bool hold_clears_ = false;
  std::vector<std::function<void()>> held_clears_;
};

// A Backend that forwards every call to a TestBackend the caller keeps, so
// the records outlive run_app (which destroys the backend it is given).
std::unique_ptr<Backend> forward_to(TestBackend& backend);

}  // namespace frame::testing
