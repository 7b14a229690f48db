// The WebKitGTK backend's own types, shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "frame/backend.h"

namespace frame::webkitgtk {

// The script world of the relay and the name of its message handler.
inline constexpr const char* RELAY_WORLD = "frame-relay";
inline constexpr const char* RELAY_HANDLER = "frame";

struct WindowRec {
  std::string label;
  GtkWidget* window = nullptr;  // the real top-level window
  // While a window created hidden has not been shown yet, its web view lives
  // in this offscreen window so that WebKit keeps rendering the page.
  GtkWidget* holder = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkCssProvider* css = nullptr;

  // State as the window manager reported it ("window-state-event").
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool above = false;
  bool focused = false;
  // A load refused for its certificate, reported before "load-failed" follows.
  std::string tls_failed_uri;
  int last_width = -1, last_height = -1, last_x = INT32_MIN, last_y = INT32_MIN;

  // Expires when the window goes: answers still on their way are dropped.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  class GtkBackend* backend = nullptr;
};

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  Status init(BackendHost& host) override;
  int run(std::function<void()> ready) override;
  void quit(int code) override;
  bool post(std::function<void()> fn) override;
  bool on_loop_thread() const override;

  Status create_window(const WindowSettings& settings) override;
  Status window_op(const std::string& label, WindowOp op, const WindowOpArgs& args) override;
  Result<Json> window_query(const std::string& label, std::string_view name) override;

  Result<std::string> webview_url(const std::string& label) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status clear_browsing_data(const std::string& label, std::function<void()> done) override;
  Status load_html(const std::string& label, const std::string& html,
                   const std::string& base_uri) override;
  Status eval_script(const std::string& label, const std::string& script) override;
  Status with_native(const std::string& label, const std::function<void(void*)>& fn) override;

  // ---- for the signal handlers of this backend ----
  BackendHost* host() const { return shutting_down_ ? nullptr : host_; }
  WebKitWebContext* web_context() const { return context_; }
  // A window is going: forget it, tell the host. The last window ends the loop.
  void forget_window(WindowRec* rec);

 private:
  WindowRec* find(const std::string& label) const;
  void drain_posted();
  void destroy_all_windows();

  BackendHost* host_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;
  bool had_window_ = false;
  bool shutting_down_ = false;

  std::thread::id loop_thread_;
  GMainLoop* loop_ = nullptr;
  bool quit_requested_ = false;
  int exit_code_ = 0;

  // Closures posted from any thread; drained on the loop by one idle source.
  std::mutex post_mu_;
  std::deque<std::function<void()>> posted_;
  GSource* wake_ = nullptr;  // under post_mu_
  bool accepting_ = true;    // under post_mu_
};

// ---- the page channel (channel.cpp) ----
// The content manager of a new web view: the relay, the page API bundle and
// the application's init scripts, and the message handler with reply.
WebKitUserContentManager* make_content_manager(WindowRec* rec, bool global_api,
                                               const std::vector<std::string>& init_scripts);

// ---- the local page protocol (local_pages.cpp) ----
void register_local_pages(WebKitWebContext* context, const LocalPageTable* pages);

// ---- windows (window.cpp) ----
Result<std::unique_ptr<WindowRec>> build_window(GtkBackend& backend, const WindowSettings& settings);
Status apply_window_op(WindowRec& rec, WindowOp op, const WindowOpArgs& args);
Result<Json> query_window(const WindowRec& rec, std::string_view name);
// Ends the window: its web view, the offscreen holder, the top-level.
void destroy_window(WindowRec& rec);

}  // namespace frame::webkitgtk
