// The in-memory backend.
#include "frame/testing/test_backend.h"

namespace frame::testing {

namespace {

std::string no_window(std::string_view label) {
  return "webview `" + std::string(label) + "` not found";
}

}  // namespace

TestBackend::~TestBackend() = default;

Status TestBackend::init(BackendHost& host) {
  std::lock_guard lock(mu_);
  host_ = &host;
  return {};
}

int TestBackend::run(std::function<void()> ready) {
  {
    std::lock_guard lock(mu_);
    loop_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  if (ready) ready();
  std::unique_lock lock(mu_);
  while (!quit_code_) {
    cv_.wait(lock, [&] { return quit_code_ || !queue_.empty(); });
    if (quit_code_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
  }
  // Like a real loop that has ended: queued calls never run. They are
  // destroyed outside the lock (their destructors may post).
  stopped_ = true;
  running_ = false;
  loop_thread_ = {};
  auto dropped = std::move(queue_);
  queue_.clear();
  int code = exit_code_;
  lock.unlock();
  dropped.clear();
  return code;
}

void TestBackend::quit(int code) {
  std::lock_guard lock(mu_);
  if (!quit_code_) {
    quit_code_ = code;
    exit_code_ = code;
  }
  cv_.notify_all();
}

bool TestBackend::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopped_ || quit_code_) return false;
  queue_.push_back(std::move(fn));
  cv_.notify_all();
  return true;
}

bool TestBackend::on_loop_thread() const {
  std::lock_guard lock(mu_);
  return running_ && loop_thread_ == std::this_thread::get_id();
}

Status TestBackend::create_window(const WindowSettings& settings) {
  std::function<void(const WindowSettings&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = create_hook_;
  }
  if (hook) hook(settings);
  std::lock_guard lock(mu_);
  if (auto e = create_errors_.find(settings.label); e != create_errors_.end()) {
    std::string error = std::move(e->second);
    create_errors_.erase(e);
    return Error{error};
  }
  if (windows_.count(settings.label)) {
    return Error{"a window with the label `" + settings.label + "` already exists"};
  }
  TestWindow w;
  w.settings = settings;
  w.url = settings.url.resolved();
  w.title = settings.title;
  w.visible = settings.visible;
  w.maximized = settings.maximized;
  w.decorated = settings.decorations;
  w.focused = settings.visible && settings.focused;
  w.resizable = settings.resizable;
  w.inner_size = settings.inner_size;
  windows_.emplace(settings.label, std::move(w));
  created_.push_back(settings);
  return {};
}

Status TestBackend::window_op(const std::string& label, WindowOp op, const WindowOpArgs& args) {
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error{"window `" + label + "` not found"};
    ops_.push_back({label, op, args});
    TestWindow& w = it->second;
    switch (op) {
      case WindowOp::Show: w.visible = true; break;
      case WindowOp::Hide: w.visible = false; break;
      case WindowOp::Focus: w.focused = true; break;
      case WindowOp::Close: break;
      case WindowOp::SetInnerSize: w.inner_size = args.size; break;
      case WindowOp::Center: break;
      case WindowOp::Maximize: w.maximized = true; break;
      case WindowOp::Unmaximize: w.maximized = false; break;
      case WindowOp::SetFullscreen: w.fullscreen = args.flag; break;
      case WindowOp::SetDecorations: w.decorated = args.flag; break;
    }
  }
  if (op == WindowOp::Close) destroy_window(label);
  return {};
}

Result<Json> TestBackend::window_query(const std::string& label, std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"window `" + label + "` not found"};
  const TestWindow& w = it->second;
  if (auto a = w.query_answers.find(name); a != w.query_answers.end()) return a->second;
  auto size = [](LogicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; };
  if (name == "title") return Json(w.title);
  if (name == "is_visible") return Json(w.visible);
  if (name == "is_maximized") return Json(w.maximized);
  if (name == "is_fullscreen") return Json(w.fullscreen);
  if (name == "is_decorated") return Json(w.decorated);
  if (name == "is_focused") return Json(w.focused);
  if (name == "is_resizable") return Json(w.resizable);
  if (name == "inner_size" || name == "webview_size") return size(w.inner_size);
  if (name == "scale_factor") return Json(1.0);
  return Error{"unknown window query `" + std::string(name) + "`"};
}

Result<std::string> TestBackend::webview_url(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{no_window(label)};
  return it->second.url;
}

Status TestBackend::navigate(const std::string& label, const std::string& url) {
  BackendHost* host;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error{no_window(label)};
    navigations_.push_back({label, url});
    it->second.url = url;
    host = host_;
  }
  if (host) host->page_loaded(label);
  return {};
}

Status TestBackend::clear_browsing_data(const std::string& label, std::function<void()> done) {
  {
    std::lock_guard lock(mu_);
    if (!windows_.count(label)) return Error{no_window(label)};
    cleared_.push_back(label);
    if (hold_clears_) {
      if (done) held_clears_.push_back(std::move(done));
      return {};
    }
  }
  if (done) done();
  return {};
}

void TestBackend::hold_clears(bool hold) {
  std::lock_guard lock(mu_);
  hold_clears_ = hold;
}

void TestBackend::finish_clears() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mu_);
    held.swap(held_clears_);
  }
  for (auto& fn : held) post(std::move(fn));
}

Status TestBackend::load_html(const std::string& label, const std::string& html,
                              const std::string& base_uri) {
  BackendHost* host;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error{no_window(label)};
    html_loads_.push_back({label, html, base_uri});
    it->second.url = base_uri.empty() ? "about:blank" : base_uri;
    host = host_;
  }
  if (host) host->page_loaded(label);
  return {};
}

Status TestBackend::eval_script(const std::string& label, const std::string& script) {
  std::lock_guard lock(mu_);
  if (!windows_.count(label)) return Error{no_window(label)};
  scripts_.push_back({label, script});
  return {};
}

Status TestBackend::with_native(const std::string& label, const std::function<void(void*)>& fn) {
  TestWindow* w;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error{no_window(label)};
    w = &it->second;
  }
  fn(w);
  return {};
}

void TestBackend::destroy_window(const std::string& label) {
  BackendHost* host;
  {
    std::lock_guard lock(mu_);
    if (!windows_.erase(label)) return;
    host = host_;
  }
  if (host) host->window_destroyed(label);
}

// ---- the test's side ----------------------------------------------------------

BackendHost* TestBackend::host() const {
  std::lock_guard lock(mu_);
  return host_;
}

bool TestBackend::has_window(const std::string& label) const {
  std::lock_guard lock(mu_);
  return windows_.count(label) != 0;
}

std::optional<TestWindow> TestBackend::window(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> TestBackend::window_labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

std::vector<WindowSettings> TestBackend::created() const {
  std::lock_guard lock(mu_);
  return created_;
}

std::vector<RecordedOp> TestBackend::ops() const {
  std::lock_guard lock(mu_);
  return ops_;
}

std::vector<RecordedOp> TestBackend::ops(const std::string& label) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedOp> out;
  for (const auto& op : ops_) {
    if (op.label == label) out.push_back(op);
  }
  return out;
}

std::vector<Navigation> TestBackend::navigations() const {
  std::lock_guard lock(mu_);
  return navigations_;
}

std::vector<EvaluatedScript> TestBackend::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}

std::vector<HtmlLoad> TestBackend::html_loads() const {
  std::lock_guard lock(mu_);
  return html_loads_;
}

std::vector<std::string> TestBackend::cleared_browsing_data() const {
  std::lock_guard lock(mu_);
  return cleared_;
}

std::optional<int> TestBackend::quit_code() const {
  std::lock_guard lock(mu_);
  return quit_code_;
}

std::size_t TestBackend::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TestBackend::set_url(const std::string& label, std::string url) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.url = std::move(url);
}

void TestBackend::set_query_answer(const std::string& label, std::string name, Json value) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.query_answers[std::move(name)] = std::move(value);
  }
}

void TestBackend::fail_create(const std::string& label, std::string error) {
  std::lock_guard lock(mu_);
  create_errors_[label] = std::move(error);
}

void TestBackend::on_create(std::function<void(const WindowSettings&)> hook) {
  std::lock_guard lock(mu_);
  create_hook_ = std::move(hook);
}

// ---- forwarding -------------------------------------------------------------

namespace {

class Forward : public Backend {
 public:
  explicit Forward(TestBackend& b) : b_(b) {}
  Status init(BackendHost& host) override { return b_.init(host); }
  int run(std::function<void()> ready) override { return b_.run(std::move(ready)); }
  void quit(int code) override { b_.quit(code); }
  bool post(std::function<void()> fn) override { return b_.post(std::move(fn)); }
  bool on_loop_thread() const override { return b_.on_loop_thread(); }
  Status create_window(const WindowSettings& s) override { return b_.create_window(s); }
  Status window_op(const std::string& l, WindowOp op, const WindowOpArgs& a) override {
    return b_.window_op(l, op, a);
  }
  Result<Json> window_query(const std::string& l, std::string_view n) override {
    return b_.window_query(l, n);
  }
  Result<std::string> webview_url(const std::string& l) override { return b_.webview_url(l); }
  Status navigate(const std::string& l, const std::string& u) override { return b_.navigate(l, u); }
  Status clear_browsing_data(const std::string& l, std::function<void()> done) override {
    return b_.clear_browsing_data(l, std::move(done));
  }
  Status load_html(const std::string& l, const std::string& h, const std::string& b) override {
    return b_.load_html(l, h, b);
  }
  Status eval_script(const std::string& l, const std::string& s) override {
    return b_.eval_script(l, s);
  }
  Status with_native(const std::string& l, const std::function<void(void*)>& fn) override {
    return b_.with_native(l, fn);
  }

 private:
  TestBackend& b_;
};

}  // namespace

std::unique_ptr<Backend> forward_to(TestBackend& backend) {
  return std::make_unique<Forward>(backend);
}

}  // namespace frame::testing
