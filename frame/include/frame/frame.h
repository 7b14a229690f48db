// The desktop web-view application framework: an app with windows by label,
// one web view per window, init scripts, the page-to-native command channel
// with its access check, managed state, events to pages, an async runtime
// with a blocking pool, and posting to the event loop.
//
// Threads: the event loop runs on the thread that called run_app. Every
// handle below may be used from any thread. On the event-loop thread an
// operation runs in place and returns its real result; from another thread it
// is posted to the loop and "success" means it was posted. Queries that need
// an answer (a web view's URL, window state) post and wait, and fail once the
// target is gone. Waiting from the loop thread never deadlocks: it runs in place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/context.h"
#include "frame/runtime.h"
#include "os/result.h"

namespace frame {

// Objects keep their members in the order they were written, so answers and
// event payloads reach pages exactly as built.
using Json = nlohmann::ordered_json;
template <class T>
using Result = os::Result<T>;
using os::Error;
using os::Status;

class Backend;
namespace detail {
struct AppCore;
}

// ---- window settings --------------------------------------------------------

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// An https (or other external) address, or a key of the local page table
// ("splash.html" is served as frame://localhost/splash.html).
struct WebviewUrl {
  enum class Kind { External, Local };
  Kind kind = Kind::Local;
  std::string value;

  static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
  static WebviewUrl local(std::string path) { return {Kind::Local, std::move(path)}; }
  // The address the web view loads.
  std::string resolved() const;
  bool operator==(const WebviewUrl&) const = default;
};

struct WindowSettings {
  std::string label;
  WebviewUrl url = WebviewUrl::local("index.html");
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool center = false;
  bool skip_taskbar = false;
  std::optional<Color> background_color;  // window and web view
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  // Off: nothing dragged in from outside the web view reaches the page (the
  // page's own drag and drop still works).
  bool drag_drop = true;
  // Run in the top frame only, at document start, at every load, in order.
  std::vector<std::string> init_scripts;
  bool operator==(const WindowSettings&) const = default;
};

// ---- events ---------------------------------------------------------------

struct WindowEvent {
  enum class Kind { Focused, Resized, Moved, CloseRequested, Destroyed };
  Kind kind = Kind::Focused;
  bool focused = false;  // Focused: the new value
};

// A failed navigation of a web view's top document.
struct LoadFailure {
  std::string uri;
  std::string domain;   // the error's domain (e.g. "WebKitNetworkError", "g-io-error-quark")
  int code = 0;         // the error's code in that domain
  bool cancelled = false;
  // The web view's own policy stopped the load: the response is a download
  // or a type it does not show, or the address is one it does not open. No
  // failure of the server; the current page stays unless the handler gives
  // a page.
  bool interrupted = false;
  std::string message;
};

// ---- handles ----------------------------------------------------------------

class App;
class WebView;

class Window {
 public:
  const std::string& label() const { return label_; }
  App app() const;
  WebView webview() const;

  Status show();
  Status hide();
  Status set_focus();
  Status close();
  Status set_inner_size(LogicalSize size);
  Status center();
  Status maximize();
  Status unmaximize();
  Status set_fullscreen(bool on);
  Status set_decorations(bool on);

  // Read-only queries, answered by the event loop ("title", "is_visible",
  // "is_maximized", "is_fullscreen", "is_decorated", "is_focused",
  // "is_resizable", "inner_size", "outer_size", "inner_position",
  // "outer_position", "scale_factor", ...). Unknown names fail.
  Result<Json> query(std::string_view name) const;

  // Window-event closures; they run on the event-loop thread.
  void on_event(std::function<void(const WindowEvent&)> listener);

  Window(std::shared_ptr<detail::AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

// Each window holds one web view with the window's label.
class WebView {
 public:
  const std::string& label() const { return label_; }
  const std::string& window_label() const { return label_; }
  std::optional<Window> window() const;

  // The current URL of the top document; fails when the web view is gone.
  Result<std::string> url() const;
  Status navigate(const std::string& url);
  // Cookies, storage and caches of the web view's data manager. Clearing
  // takes a while: `then` runs on the event-loop thread once it has ended
  // (a load started before that may still carry the old cookies).
  Status clear_browsing_data(std::function<void()> then = {});
  // Replaces the document with the given HTML (base address for relative links).
  Status load_html(std::string html, std::string base_uri);
  // Called on the event-loop thread for every failed top-level navigation;
  // return HTML to show instead of the engine's error page, or none.
  void on_load_failed(std::function<std::optional<std::string>(const LoadFailure&)> handler);
  // Runs the closure later on the event-loop thread with the backend's own web
  // view object (a WebKitWebView* for the WebKitGTK backend).
  Status with_webview(std::function<void(void* native)> fn);

  WebView(std::shared_ptr<detail::AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

class App {
 public:
  std::optional<Window> get_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  // Builds a window with its web view. From a worker it posts and waits.
  Result<Window> create_window(WindowSettings settings);

  // Events to pages: every listening web view / the web views of one window.
  Status emit(const std::string& event, const Json& payload);
  Status emit_to(const std::string& window_label, const std::string& event, const Json& payload);

  // Ends the event loop; run_app then returns `code`.
  void request_exit(int code);

  // Posting to the event loop. post fails when the loop is gone.
  Status post(std::function<void()> fn) const;
  // Runs fn on the loop and waits for its answer; in place on the loop thread.
  template <class T>
  Result<T> post_and_wait(std::function<Result<T>()> fn) const;
  bool on_loop_thread() const;

  // Managed state by type: one value per type, shared by every command.
  // The first value of a type stays: a later one is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

  const Context& context() const;

  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_erased(std::type_index type) const;
  Status post_and_wait_erased(std::function<void()> fn) const;

  std::shared_ptr<detail::AppCore> core_;
};

template <class T>
Result<T> App::post_and_wait(std::function<Result<T>()> fn) const {
  std::optional<Result<T>> out;
  Status posted = post_and_wait_erased([&] { out.emplace(fn()); });
  if (!posted) return Error{posted.error()};
  if (!out) return Error{"the event loop dropped the call"};
  return std::move(*out);
}

// ---- the command channel ----------------------------------------------------

namespace detail {
struct Responder;
}

// One page call: command name, named JSON arguments, the calling web view,
// the application handle and the one-shot answer. Copies share one answer:
// the first resolve/reject wins, later ones are dropped.
class Invoke {
 public:
  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }  // always an object
  const WebView& webview() const { return webview_; }
  // The calling web view's window; fails with the framework's text when gone.
  Result<Window> window() const;
  const App& app() const { return app_; }
  // The address of the document that sent the call: the one the access
  // check judged (during a navigation the web view's URL may already be the
  // target's).
  const std::string& page_url() const { return page_url_; }

  // Named arguments. A required text that is missing, null or not a text, and
  // an optional value that is neither absent, null nor of its type, give the
  // framework's invalid-argument text naming the argument and the command.
  Result<std::string> arg_string(std::string_view name) const;
  // The same text read in place, without a copy (a download chunk is
  // megabytes): valid while this call and its arguments live.
  Result<std::string_view> arg_string_view(std::string_view name) const;
  Result<std::optional<std::string>> arg_opt_string(std::string_view name) const;
  Result<std::optional<double>> arg_opt_number(std::string_view name) const;
  Result<std::optional<std::uint64_t>> arg_opt_u64(std::string_view name) const;
  // The managed state of type T, or the framework's state-not-managed text.
  template <class T>
  Result<std::shared_ptr<T>> state() const {
    if (auto s = app_.state<T>()) return s;
    return Error{state_not_managed_text(typeid(T).name())};
  }

  // The answer. Returns false when the call had been answered already.
  bool resolve(Json value) const;
  bool reject(std::string error) const;
  bool answer(Result<Json> result) const;
  bool answered() const;

  Invoke(std::string command, Json args, WebView webview, App app,
         std::shared_ptr<detail::Responder> responder, std::string page_url = {});

 private:
  static std::string state_not_managed_text(std::string_view type);
  std::string command_;
  Json args_;
  WebView webview_;
  App app_;
  std::shared_ptr<detail::Responder> responder_;
  std::string page_url_;
};

// "invalid args `{arg}` for command `{cmd}`: {reason}"
std::string invalid_arg_text(std::string_view command, std::string_view arg,
                             std::string_view reason);

// The application's hook for page commands that passed the access check.
// Return true when the name is handled (the body then owns the answer);
// false makes the framework answer "Command {} not found".
using InvokeHandler = std::function<bool(Invoke)>;
using SetupHook = std::function<Status(App&)>;

// Runs body(invoke) as a detached task on the shared runtime. An exception
// out of the body answers its text; a body that returns without answering
// answers an error, so every call gets exactly one answer.
void spawn_command_task(Invoke invoke, std::function<void(Invoke&)> body);

// ---- running an app -----------------------------------------------------

struct AppSpec {
  Context context;
  InvokeHandler invoke_handler;
  SetupHook setup;
};

// Builds the app on the backend and runs the event loop on this thread until
// the app exits. The value is the exit code; a failed setup step or a backend
// that cannot start gives the error.
Result<int> run_app(AppSpec spec, std::unique_ptr<Backend> backend);

}  // namespace frame
