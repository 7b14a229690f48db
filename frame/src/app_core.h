// The framework's core behind the handles: the app's bookkeeping (live
// window labels, managed state, event listeners, window-event listeners),
// the path of a page call, and the bridge to the backend's event loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "frame/backend.h"
#include "frame/frame.h"

namespace frame::detail {

// The framework's own error texts, in one place.
std::string window_not_found_text(std::string_view label);
std::string webview_not_found_text(std::string_view label);
std::string loop_not_running_text();
std::string loop_dropped_call_text();
std::string no_answer_text(std::string_view command);
std::string invalid_message_text(std::string_view reason);
std::string window_exists_text(std::string_view label);
std::string empty_label_text();

// "a string", "null", "a negative integer", ...: what a JSON value is.
std::string describe_json(const Json& value);

// Serialises an answer or payload; invalid UTF-8 becomes U+FFFD.
std::string dump_json(const Json& value);

// Parses page-supplied JSON text: no exceptions, no raw NUL, no repeated
// member, bounded nesting. On failure the reason.
Result<Json> parse_page_json(std::string_view text);

// A page call's message: the command name and the arguments' JSON text (empty
// when there are none).
struct CallMessage {
  std::string cmd;
  bool owned = false;             // the arguments came inside a JSON message
  std::string owned_args;         // then their text is here
  std::string_view message_args;  // else it is this part of the message

  std::string_view args_text() const { return owned ? std::string_view(owned_args) : message_args; }
};

// Reads a call message in either form the page API sends: the command name
// as a JSON string, a line feed and the arguments' JSON text, taken as it is
// (no copy); or the JSON object {"cmd": text, "args": JSON text}. On failure
// the reason, as the invalid-message answer gives it.
Result<CallMessage> read_call_message(std::string_view message);

// The one-shot answer of a page call. The backend's ReplyFn is called at most
// once, on the event-loop thread; a responder dropped unanswered answers
// no_answer_text.
struct Responder {
  Responder(std::shared_ptr<AppCore> core, std::string command, ReplyFn reply);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  bool answer(bool ok, std::string text);
  bool answered() const { return answered_.load(); }

  std::shared_ptr<AppCore> core;
  std::string command;
  ReplyFn reply;

 private:
  std::atomic<bool> answered_{false};
};

struct EventListener {
  std::string event;
  std::uint64_t handler = 0;
  std::uint64_t id = 0;
};

// A call waiting for the event loop (post_and_wait from another thread).
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool dropped = false;
};

struct AppCore : BackendHost, std::enable_shared_from_this<AppCore> {
  AppCore(Context context, InvokeHandler handler, Backend* backend);

  // ---- BackendHost (event-loop thread) ----
  const Context& context() const override { return context_; }
  void page_message(const std::string& webview_label, const std::string& page_url,
                    const std::string& page_origin, std::string_view message,
                    ReplyFn reply) override;
  void window_event(const std::string& label, const WindowEvent& event) override;
  void window_destroyed(const std::string& label) override;
  void page_loaded(const std::string& label) override;
  std::optional<std::string> load_failed(const std::string& label,
                                         const LoadFailure& failure) override;

  // ---- the event loop ----
  // The loop runs on the thread that called run_app; after detach_backend
  // nothing reaches the backend any more and waiting calls fail.
  void attach_loop_thread();
  void detach_backend();
  bool on_loop_thread() const;
  // Queues fn on the loop; false when the loop is gone.
  bool post(std::function<void()> fn);
  // Runs fn on the loop and waits; in place on the loop thread.
  Status post_and_wait(std::function<void()> fn);
  // A backend call on one window or web view: in place on the loop thread,
  // else posted; the posted form checks the label again when it runs and
  // drops the call if the window is gone by then.
  Status run_on_window(const std::string& label, std::function<Status(Backend&)> fn,
                       bool webview = false);
  // A backend call that needs an answer: posts and waits; `not_found` is the
  // answer when the window is gone.
  template <class T>
  Result<T> query_window(const std::string& label, std::string not_found,
                         std::function<Result<T>(Backend&)> fn);
  // The backend on the loop thread, or null when not on it / detached.
  Backend* loop_backend() const;

  // ---- bookkeeping (any thread) ----
  bool has_window(const std::string& label) const;
  std::vector<std::string> labels() const;
  Result<Window> create_window(WindowSettings settings);
  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state(std::type_index type) const;
  void add_window_listener(const std::string& label,
                           std::function<void(const WindowEvent&)> listener);
  void set_load_failed_handler(
      const std::string& label,
      std::function<std::optional<std::string>(const LoadFailure&)> handler);

  // ---- events to pages ----
  std::uint64_t listen(const std::string& webview, const std::string& event,
                       std::uint64_t handler);
  void unlisten(const std::string& webview, const std::string& event, std::uint64_t id);
  // Delivers to the listening web views (all, or the one of `window_label`).
  Status emit(std::optional<std::string> window_label, const std::string& event,
              const Json& payload);

 private:
  void deliver_event(const std::optional<std::string>& window_label,
                     const std::string& script, const std::string& event);
  // Serves a framework command; false when the name is none of them.
  bool serve_core_command(Invoke& invoke);
  std::optional<Result<Json>> core_command(const Invoke& invoke);

  const Context context_;
  const InvokeHandler handler_;
  Backend* backend_;  // loop thread reads freely; other threads under post_mu_
  std::atomic<std::thread::id> loop_thread_{};

  mutable std::mutex post_mu_;
  bool detached_ = false;                  // under post_mu_
  std::vector<std::weak_ptr<Waiter>> waiters_;  // under post_mu_

  mutable std::mutex mu_;  // the tables below
  std::set<std::string> labels_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::map<std::string, std::vector<EventListener>> listeners_;  // by web view
  std::uint64_t next_listener_id_ = 1;
  std::map<std::string, std::vector<std::shared_ptr<std::function<void(const WindowEvent&)>>>>
      window_listeners_;
  std::map<std::string,
           std::shared_ptr<std::function<std::optional<std::string>(const LoadFailure&)>>>
      load_failed_handlers_;
};

template <class T>
Result<T> AppCore::query_window(const std::string& label, std::string not_found,
                                std::function<Result<T>(Backend&)> fn) {
  std::optional<Result<T>> out;
  Status waited = post_and_wait([&] {
    Backend* b = loop_backend();
    if (!b) {
      out.emplace(Error{loop_not_running_text()});
    } else if (!has_window(label)) {
      out.emplace(Error{not_found});
    } else {
      out.emplace(fn(*b));
    }
  });
  if (!waited) return Error{waited.error()};
  if (!out) return Error{loop_dropped_call_text()};
  return std::move(*out);
}

}  // namespace frame::detail
