// The core: bookkeeping, the bridge to the event loop, and the road of a page
// call from its message to its one answer.
#include "app_core.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "frame/script.h"

namespace frame::detail {

AppCore::AppCore(Context context, InvokeHandler handler, Backend* backend)
    : context_(std::move(context)), handler_(std::move(handler)), backend_(backend) {}

// ---- the event loop ---------------------------------------------------------

void AppCore::attach_loop_thread() { loop_thread_.store(std::this_thread::get_id()); }

void AppCore::detach_backend() {
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(post_mu_);
    detached_ = true;
    backend_ = nullptr;
    for (auto& w : waiters_) {
      if (auto s = w.lock()) waiting.push_back(std::move(s));
    }
    waiters_.clear();
  }
  loop_thread_.store(std::thread::id{});
  // Calls still queued will never run: their waiters fail now.
  for (auto& w : waiting) {
    std::lock_guard lock(w->mu);
    if (!w->done) w->dropped = true;
    w->cv.notify_all();
  }
}

bool AppCore::on_loop_thread() const {
  return loop_thread_.load() == std::this_thread::get_id();
}

Backend* AppCore::loop_backend() const { return on_loop_thread() ? backend_ : nullptr; }

bool AppCore::post(std::function<void()> fn) {
  // A closure that throws must not unwind through the backend's loop.
  auto guarded = [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "frame: posted call failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "frame: posted call failed\n");
    }
  };
  std::lock_guard lock(post_mu_);
  if (detached_ || !backend_) return false;
  return backend_->post(std::move(guarded));
}

namespace {

// Travels with a posted call; when the call is destroyed without having run
// (the loop ended), the waiter is told instead of waiting for ever.
struct Ticket {
  explicit Ticket(std::shared_ptr<Waiter> w) : waiter(std::move(w)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  std::shared_ptr<Waiter> waiter;
  ~Ticket() {
    std::lock_guard lock(waiter->mu);
    if (!waiter->done) waiter->dropped = true;
    waiter->cv.notify_all();
  }
};

}  // namespace

Status AppCore::post_and_wait(std::function<void()> fn) {
  if (on_loop_thread()) {
    fn();
    return {};
  }
  auto waiter = std::make_shared<Waiter>();
  auto ticket = std::make_shared<Ticket>(waiter);
  auto call = [ticket, fn = std::move(fn)] {
    {
      std::lock_guard lock(ticket->waiter->mu);
      if (ticket->waiter->dropped) return;  // the waiter left already
    }
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "frame: posted call failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "frame: posted call failed\n");
    }
    std::lock_guard lock(ticket->waiter->mu);
    ticket->waiter->done = true;
    ticket->waiter->cv.notify_all();
  };
  {
    std::lock_guard lock(post_mu_);
    if (detached_ || !backend_ || !backend_->post(std::move(call))) {
      return Error{loop_not_running_text()};
    }
    std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
    waiters_.push_back(waiter);
  }
  ticket.reset();  // only the queued call holds it now
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->done || waiter->dropped; });
  if (!waiter->done) return Error{loop_not_running_text()};
  return {};
}

Status AppCore::run_on_window(const std::string& label, std::function<Status(Backend&)> fn,
                              bool webview) {
  auto not_found = [&] {
    return Error{webview ? webview_not_found_text(label) : window_not_found_text(label)};
  };
  if (on_loop_thread()) {
    if (!backend_) return Error{loop_not_running_text()};
    if (!has_window(label)) return not_found();
    return fn(*backend_);
  }
  if (!has_window(label)) return not_found();
  auto self = shared_from_this();
  bool posted = post([self, label, fn = std::move(fn)] {
    Backend* b = self->loop_backend();
    if (b && self->has_window(label)) (void)fn(*b);
  });
  if (!posted) return Error{loop_not_running_text()};
  return {};
}

// ---- bookkeeping --------------------------------------------------------------

bool AppCore::has_window(const std::string& label) const {
  std::lock_guard lock(mu_);
  return labels_.count(label) != 0;
}

std::vector<std::string> AppCore::labels() const {
  std::lock_guard lock(mu_);
  return {labels_.begin(), labels_.end()};
}

Result<Window> AppCore::create_window(WindowSettings settings) {
  if (settings.label.empty()) return Error{empty_label_text()};
  std::optional<Status> made;
  Status waited = post_and_wait([&] {
    Backend* b = loop_backend();
    if (!b) {
      made = Error{loop_not_running_text()};
    } else if (has_window(settings.label)) {
      made = Error{window_exists_text(settings.label)};
    } else {
      made = b->create_window(settings);
      if (*made) {
        std::lock_guard lock(mu_);
        labels_.insert(settings.label);
      }
    }
  });
  if (!waited) return Error{waited.error()};
  if (!made) return Error{loop_dropped_call_text()};
  if (!*made) return Error{made->error()};
  return Window(shared_from_this(), settings.label);
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mu_);
  return state_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::lock_guard lock(mu_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

void AppCore::add_window_listener(const std::string& label,
                                  std::function<void(const WindowEvent&)> listener) {
  std::lock_guard lock(mu_);
  window_listeners_[label].push_back(
      std::make_shared<std::function<void(const WindowEvent&)>>(std::move(listener)));
}

void AppCore::set_load_failed_handler(
    const std::string& label, std::function<std::optional<std::string>(const LoadFailure&)> handler) {
  std::lock_guard lock(mu_);
  load_failed_handlers_[label] =
      std::make_shared<std::function<std::optional<std::string>(const LoadFailure&)>>(
          std::move(handler));
}

// ---- BackendHost ------------------------------------------------------------

namespace {

void call_listeners(
    const std::vector<std::shared_ptr<std::function<void(const WindowEvent&)>>>& listeners,
    const WindowEvent& event) {
  for (const auto& l : listeners) {
    try {
      (*l)(event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "frame: window-event listener failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "frame: window-event listener failed\n");
    }
  }
}

}  // namespace

void AppCore::window_event(const std::string& label, const WindowEvent& event) {
  std::vector<std::shared_ptr<std::function<void(const WindowEvent&)>>> listeners;
  {
    std::lock_guard lock(mu_);
    auto it = window_listeners_.find(label);
    if (it != window_listeners_.end()) listeners = it->second;
  }
  // Outside the lock: a listener may use the window, or add listeners.
  call_listeners(listeners, event);
}

void AppCore::window_destroyed(const std::string& label) {
  std::vector<std::shared_ptr<std::function<void(const WindowEvent&)>>> listeners;
  {
    std::lock_guard lock(mu_);
    labels_.erase(label);
    listeners_.erase(label);
    load_failed_handlers_.erase(label);
    auto it = window_listeners_.find(label);
    if (it != window_listeners_.end()) {
      listeners = std::move(it->second);
      window_listeners_.erase(it);
    }
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  call_listeners(listeners, event);
}

void AppCore::page_loaded(const std::string& label) {
  std::lock_guard lock(mu_);
  listeners_.erase(label);
}

std::optional<std::string> AppCore::load_failed(const std::string& label,
                                                const LoadFailure& failure) {
  std::shared_ptr<std::function<std::optional<std::string>(const LoadFailure&)>> handler;
  {
    std::lock_guard lock(mu_);
    auto it = load_failed_handlers_.find(label);
    if (it != load_failed_handlers_.end()) handler = it->second;
  }
  if (!handler) return std::nullopt;
  try {
    return (*handler)(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "frame: load-failed handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "frame: load-failed handler failed\n");
  }
  return std::nullopt;
}

void AppCore::page_message(const std::string& webview_label, const std::string& page_url,
                           const std::string& page_origin, std::string_view message,
                           ReplyFn reply) {
  auto fail = [&](const std::string& text) {
    if (reply) reply(false, text);
  };

  auto call = read_call_message(message);
  if (!call) return fail(invalid_message_text(call.error()));
  const std::string& cmd = call->cmd;
  const std::string_view args_text = call->args_text();

  // One web view per window: the web view's label is its window's.
  const std::string& window_label = webview_label;
  switch (check_command_access(context_.access, cmd, webview_label, window_label, page_url,
                               page_origin)) {
    case Access::NotFound: return fail(command_not_found_text(cmd));
    case Access::NotAllowed: return fail(command_not_allowed_text(cmd));
    case Access::Allowed: break;
  }

  Json args = Json::object();
  if (!args_text.empty()) {
    auto a = parse_page_json(args_text);
    if (!a) return fail(invalid_arg_text(cmd, "args", a.error()));
    if (!a->is_object()) {
      return fail(invalid_arg_text(cmd, "args", "expected an object, found " + describe_json(*a)));
    }
    args = std::move(*a);
  }

  auto self = shared_from_this();
  // Held across the handler: an unhandled call is answered "not found" here
  // before the last reference could answer "no answer".
  auto responder = std::make_shared<Responder>(self, cmd, std::move(reply));
  Invoke invoke(cmd, std::move(args), WebView(self, webview_label), App(self), responder, page_url);

  try {
    if (serve_core_command(invoke)) return;
    bool handled = handler_ && handler_(std::move(invoke));
    if (!handled) responder->answer(false, command_not_found_text(cmd));
  } catch (const std::exception& e) {
    responder->answer(false, e.what());
  } catch (...) {
    responder->answer(false, "command `" + cmd + "` failed");
  }
}

// ---- events to pages --------------------------------------------------------

std::uint64_t AppCore::listen(const std::string& webview, const std::string& event,
                              std::uint64_t handler) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_listener_id_++;
  // A web view that is gone keeps no listeners.
  if (labels_.count(webview)) listeners_[webview].push_back({event, handler, id});
  return id;
}

void AppCore::unlisten(const std::string& webview, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = listeners_.find(webview);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [&](const EventListener& l) { return l.id == id && l.event == event; });
  if (it->second.empty()) listeners_.erase(it);
}

Status AppCore::emit(std::optional<std::string> window_label, const std::string& event,
                     const Json& payload) {
  std::string script = "window.__FRAME_INTERNALS__.dispatch(" + quote_js_string(event) + "," +
                       quote_js_string(dump_json(payload)) + ")";
  if (on_loop_thread()) {
    if (!backend_) return Error{loop_not_running_text()};
    deliver_event(window_label, script, event);
    return {};
  }
  auto self = shared_from_this();
  bool posted = post([self, window_label = std::move(window_label), script = std::move(script),
                      event] { self->deliver_event(window_label, script, event); });
  if (!posted) return Error{loop_not_running_text()};
  return {};
}

void AppCore::deliver_event(const std::optional<std::string>& window_label,
                            const std::string& script, const std::string& event) {
  Backend* b = loop_backend();
  if (!b) return;
  std::vector<std::string> targets;
  {
    std::lock_guard lock(mu_);
    for (const auto& [label, list] : listeners_) {
      if (window_label && label != *window_label) continue;
      bool listens = std::any_of(list.begin(), list.end(),
                                 [&](const EventListener& l) { return l.event == event; });
      if (listens) targets.push_back(label);
    }
  }
  for (const auto& label : targets) (void)b->eval_script(label, script);
}

}  // namespace frame::detail
