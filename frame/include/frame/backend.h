// The one seam between the framework's core and a platform backend.
//
// The core owns windows' bookkeeping, the command channel, the access check,
// arguments, answers, state and events; a backend owns the event loop and the
// real windows and web views. Every Backend method except post() and
// on_loop_thread() is called on the event-loop thread only. Every BackendHost
// method is called by the backend on the event-loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.h"

namespace frame {

enum class WindowOp {
  Show,
  Hide,
  Focus,
  Close,
  SetInnerSize,  // size
  Center,
  Maximize,
  Unmaximize,
  SetFullscreen,   // flag
  SetDecorations,  // flag
};

struct WindowOpArgs {
  LogicalSize size;
  bool flag = false;
};

// Delivers the answer to one page call. Called once, on the event-loop thread:
// ok with a JSON text, or not ok with an error text.
using ReplyFn = std::function<void(bool ok, const std::string& json_or_error)>;

// What a backend reports to the core.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual const Context& context() const = 0;

  // A page call arrived from the top frame (or a same-origin frame) of a web
  // view. `message` is the text the page API bundle sent: the command name
  // as a JSON string, a line feed and the arguments' JSON text, or the JSON
  // text {"cmd": text, "args": JSON text of the arguments}. `page_url` and
  // `page_origin` are the address and the origin (as the engine serializes
  // it, "null" when opaque) of the document that sent the call, which the
  // access check judges.
  virtual void page_message(const std::string& webview_label, const std::string& page_url,
                            const std::string& page_origin, std::string_view message,
                            ReplyFn reply) = 0;

  // Focus, size, position and close requests. Destroyed is not sent this way:
  // the core tells the window's listeners itself on window_destroyed.
  virtual void window_event(const std::string& label, const WindowEvent& event) = 0;
  // A window and its web view are gone (closed or destroyed). Waiting calls
  // on it fail from then on.
  virtual void window_destroyed(const std::string& label) = 0;
  // A new top-level document was committed in the web view (a navigation,
  // a reload, load_html), before any of its scripts run. The page's event
  // listeners belonged to the old document and are dropped.
  virtual void page_loaded(const std::string& label) = 0;
  // A failed top-level navigation; a value replaces the engine's error page.
  virtual std::optional<std::string> load_failed(const std::string& label,
                                                 const LoadFailure& failure) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Prepares the platform (display, web context, local page protocol,
  // page API bundle) for this host. Called once, before run().
  virtual Status init(BackendHost& host) = 0;
  // Runs the event loop on the calling thread; `ready` is called once on
  // the loop when it is ready. Returns the exit code given to quit().
  virtual int run(std::function<void()> ready) = 0;
  virtual void quit(int code) = 0;

  // Thread-safe. Queues fn on the event loop; false when the loop is gone.
  // A closure that was queued but will never run (the loop ended) must be
  // destroyed, not leaked: its destructor fails the call that waits for it.
  virtual bool post(std::function<void()> fn) = 0;
  virtual bool on_loop_thread() const = 0;

  virtual Status create_window(const WindowSettings& settings) = 0;
  virtual Status window_op(const std::string& label, WindowOp op, const WindowOpArgs& args) = 0;
  // Read-only state of a window. Names and answers:
  //   "title" text; "is_visible", "is_maximized", "is_minimized",
  //   "is_fullscreen", "is_decorated", "is_focused", "is_resizable",
  //   "is_always_on_top", "is_enabled", "is_closable", "is_maximizable",
  //   "is_minimizable" booleans; "inner_size", "outer_size", "webview_size"
  //   {"width", "height"} in physical pixels; "inner_position",
  //   "outer_position", "webview_position" {"x", "y"} in physical pixels;
  //   "scale_factor" number. A name the backend cannot answer fails.
  virtual Result<Json> window_query(const std::string& label, std::string_view name) = 0;

  virtual Result<std::string> webview_url(const std::string& label) = 0;
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  // Clearing ends later: `done` (may be empty) runs on the event-loop thread
  // once the data is gone, or clearing failed.
  virtual Status clear_browsing_data(const std::string& label, std::function<void()> done) = 0;
  virtual Status load_html(const std::string& label, const std::string& html,
                           const std::string& base_uri) = 0;
  // Runs script in the web view's top document (events only; the framework
  // never runs script of its own in pages otherwise).
  virtual Status eval_script(const std::string& label, const std::string& script) = 0;
  virtual Status with_native(const std::string& label, const std::function<void(void*)>& fn) = 0;
};

// The page API bundle: the framework's page script that defines
// window.__FRAME__ (when the global API is on) and window.__FRAME_INTERNALS__.
// Backends inject it into the top frame's main world before any init script
// of the application.
//
// Its transport is backend-neutral and carries only texts:
//  - a call: document.dispatchEvent(new CustomEvent("frame:ipc",
//      {detail: JSON.stringify({id, message})})), where message is the text
//      {"cmd": name, "args": JSON text of the arguments object};
//  - the answer: a CustomEvent "frame:ipc-reply" on document whose detail is
//      JSON text {id, ok, value}: ok true with value the answer's JSON text,
//      ok false with value the error text (the promise rejects with it);
//  - an event to the page: the backend runs
//      window.__FRAME_INTERNALS__.dispatch(name, payloadJsonText) in the main
//      world of the top frame, in every web view that listens to `name`.
// The event commands the bundle calls:
//  - "plugin:event|listen" {event: text, handler: unsigned integer (the
//      bundle's own id of the callback)} answers a fresh event id (an unsigned
//      integer, unique in the app); from then on the web view gets `event`;
//  - "plugin:event|unlisten" {event: text, eventId: unsigned integer} answers
//      null; an unknown id is no error;
//  - "plugin:event|emit" {event: text, payload?: any} answers null and
//      dispatches to every listening web view;
//  - "plugin:event|emit_to" {target: window label text, event, payload?}
//      answers null and dispatches to that window's web view if it listens.
// Listeners last until the web view's next top-level document (page_loaded).
// The backend's privileged relay (an isolated script world on WebKitGTK)
// listens for "frame:ipc" in the top frame only, so cross-origin frames
// cannot reach the channel.
const std::string& page_api_bundle(bool global_api);

}  // namespace frame
