// The test harness: an app on the in-memory backend with its loop on a thread.
#include "frame/testing/harness.h"
#include "url/url.h"

#include <future>

namespace frame::testing {

void grant(Context& ctx, const std::vector<std::string>& commands, std::vector<CallOrigin> origins,
           std::vector<std::string> windows) {
  for (const auto& cmd : commands) {
    auto& grants = ctx.access.allowed[cmd];
    for (const auto& origin : origins) grants.push_back({std::nullopt, windows, {}, origin});
  }
}

Harness::Harness(AppSpec spec) {
  SetupHook user = std::move(spec.setup);
  spec.setup = [this, user](App& app) {
    {
      std::lock_guard lock(mu_);
      app_ = app;
    }
    Status s = user ? user(app) : Status{};
    if (s) {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    return s;
  };
  auto result = std::make_shared<std::promise<Result<int>>>();
  loop_ = std::thread([this, spec = std::move(spec)]() mutable {
    Result<int> r = run_app(std::move(spec), forward_to(backend_));
    {
      std::lock_guard lock(mu_);
      exit_ = std::move(r);
    }
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // A failed setup ends the loop: run_app then gives the error.
  cv_.wait(lock, [&] { return ready_ || exit_; });
  if (!ready_) started_ = Error{*exit_ ? "the app ended before it was ready" : exit_->error()};
}

Harness::~Harness() {
  if (app_ && !wait_exit(0ms)) app_->request_exit(0);
  if (loop_.joinable()) loop_.join();
}

App Harness::app() const {
  std::lock_guard lock(mu_);
  return *app_;
}

Result<Window> Harness::create_window(const std::string& label, const std::string& url) {
  WindowSettings s;
  s.label = label;
  s.url = url.find("://") != std::string::npos ? WebviewUrl::external(url) : WebviewUrl::local(url);
  return create_window(std::move(s));
}

Result<Window> Harness::create_window(WindowSettings settings) {
  return app().create_window(std::move(settings));
}

Harness::CallId Harness::send_message(std::string message, const std::string& label,
                                      std::optional<std::string> sender_url,
                                      std::optional<std::string> sender_origin) {
  CallId id;
  {
    std::lock_guard lock(mu_);
    id = calls_.size();
    calls_.emplace_back();
  }
  ReplyFn reply = [this, id](bool ok, const std::string& text) {
    bool on_loop = backend_.on_loop_thread();
    {
      std::lock_guard lock(mu_);
      Call& c = calls_[id];
      if (c.answers++ == 0) {
        c.ok = ok;
        c.text = text;
      }
      if (!on_loop) off_loop_ = true;
    }
    cv_.notify_all();
  };
  bool posted = backend_.post([this, label, message = std::move(message), reply, sender_url,
                               sender_origin]() mutable {
    BackendHost* host = backend_.host();
    auto url = backend_.webview_url(label);
    if (!host || !url) {
      reply(false, "harness: no window `" + label + "`");
      return;
    }
    const std::string sender = sender_url ? *sender_url : *url;
    // A document's origin is its address's, as the engine would give it.
    std::string origin;
    if (sender_origin) {
      origin = *sender_origin;
    } else if (auto parsed = url::parse(sender)) {
      origin = parsed->origin();
    } else {
      origin = "null";
    }
    host->page_message(label, sender, origin, message, reply);
  });
  if (!posted) {
    std::lock_guard lock(mu_);
    calls_[id] = {1, false, "harness: the event loop is not running"};
  }
  return id;
}

Harness::CallId Harness::invoke_async(const std::string& cmd, Json args, const std::string& label) {
  Json message = {{"cmd", cmd}, {"args", args.dump()}};
  return send_message(message.dump(), label);
}

Answer Harness::invoke_from(const std::string& sender_url, const std::string& cmd, Json args,
                            const std::string& label, std::chrono::milliseconds timeout) {
  Json message = {{"cmd", cmd}, {"args", args.dump()}};
  return wait(send_message(message.dump(), label, sender_url), timeout);
}

Answer Harness::invoke_with_origin(const std::string& sender_origin, const std::string& cmd, Json args,
                                   const std::string& label, std::chrono::milliseconds timeout) {
  Json message = {{"cmd", cmd}, {"args", args.dump()}};
  return wait(send_message(message.dump(), label, std::nullopt, sender_origin), timeout);
}

Answer Harness::wait(CallId id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  Answer a;
  if (!cv_.wait_for(lock, timeout, [&] { return calls_[id].answers > 0; })) {
    a.timed_out = true;
    a.error = "harness: no answer in time";
    return a;
  }
  const Call& c = calls_[id];
  a.ok = c.ok;
  if (c.ok) {
    a.value = Json::parse(c.text, nullptr, false);
    if (a.value.is_discarded()) {
      a.ok = false;
      a.error = "harness: the answer is not JSON: " + c.text;
    }
  } else {
    a.error = c.text;
  }
  return a;
}

Answer Harness::invoke(const std::string& cmd, Json args, const std::string& label,
                       std::chrono::milliseconds timeout) {
  return wait(invoke_async(cmd, std::move(args), label), timeout);
}

Answer Harness::invoke_message(std::string message, const std::string& label,
                               std::chrono::milliseconds timeout) {
  return wait(send_message(std::move(message), label), timeout);
}

std::size_t Harness::answer_count(CallId id) const {
  std::lock_guard lock(mu_);
  return calls_[id].answers;
}

bool Harness::answered_twice() const {
  std::lock_guard lock(mu_);
  for (const auto& c : calls_) {
    if (c.answers > 1) return true;
  }
  return false;
}

bool Harness::answered_off_loop() const {
  std::lock_guard lock(mu_);
  return off_loop_;
}

bool Harness::on_loop(std::function<void()> fn, std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  if (!backend_.post([fn = std::move(fn), done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  if (fut.wait_for(timeout) != std::future_status::ready) return false;
  try {
    fut.get();  // a call the loop dropped unrun breaks the promise
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void Harness::destroy_window(const std::string& label) {
  on_loop([&] { backend_.destroy_window(label); });
}

void Harness::window_event(const std::string& label, const WindowEvent& event) {
  on_loop([&] {
    if (auto* h = backend_.host()) h->window_event(label, event);
  });
}

void Harness::page_loaded(const std::string& label) {
  on_loop([&] {
    if (auto* h = backend_.host()) h->page_loaded(label);
  });
}

std::optional<std::string> Harness::load_failed(const std::string& label,
                                                const LoadFailure& failure) {
  std::optional<std::string> out;
  on_loop([&] {
    if (auto* h = backend_.host()) out = h->load_failed(label, failure);
  });
  return out;
}

namespace {

// Reads one string literal as quote_js_string writes it, from s[i] (a '"').
std::optional<std::string> read_literal(const std::string& s, std::size_t& i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto close = s.find('}', i);
        if (i + 1 >= s.size() || s[i + 1] != '{' || close == std::string::npos) return std::nullopt;
        unsigned long cp = std::stoul(s.substr(i + 2, close - i - 2), nullptr, 16);
        // Control characters only: U+0000..U+009F.
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i = close;
        break;
      }
      default: out += s[i];
    }
  }
  return std::nullopt;
}

std::optional<DeliveredEvent> parse_dispatch(const EvaluatedScript& s) {
  static const std::string head = "window.__FRAME_INTERNALS__.dispatch(";
  if (s.script.rfind(head, 0) != 0) return std::nullopt;
  std::size_t i = head.size();
  auto event = read_literal(s.script, i);
  if (!event || i >= s.script.size() || s.script[i] != ',') return std::nullopt;
  ++i;
  auto payload = read_literal(s.script, i);
  if (!payload || s.script.substr(i) != ")") return std::nullopt;
  DeliveredEvent e{s.label, *event, Json::parse(*payload, nullptr, false)};
  return e;
}

}  // namespace

std::vector<DeliveredEvent> Harness::events() const {
  std::vector<DeliveredEvent> out;
  for (const auto& s : backend_.scripts()) {
    if (auto e = parse_dispatch(s)) out.push_back(std::move(*e));
  }
  return out;
}

std::optional<Result<int>> Harness::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return exit_.has_value(); });
  return exit_;
}

}  // namespace frame::testing

