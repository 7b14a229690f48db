// The handles the application holds: App, Window, WebView.
#include "app_core.h"

namespace frame {

std::string WebviewUrl::resolved() const {
  if (kind == Kind::External) return value;
  std::string_view key = value;
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  std::string s(LOCAL_ORIGIN);
  s += '/';
  s.append(key);
  return s;
}

// ---- Window -----------------------------------------------------------------

App Window::app() const { return App(core_); }
WebView Window::webview() const { return WebView(core_, label_); }

namespace {

Status op(detail::AppCore& core, const std::string& label, WindowOp o, WindowOpArgs args = {}) {
  return core.run_on_window(label, [label, o, args](Backend& b) { return b.window_op(label, o, args); });
}

WindowOpArgs flag_args(bool on) {
  WindowOpArgs a;
  a.flag = on;
  return a;
}

}  // namespace

Status Window::show() { return op(*core_, label_, WindowOp::Show); }
Status Window::hide() { return op(*core_, label_, WindowOp::Hide); }
Status Window::set_focus() { return op(*core_, label_, WindowOp::Focus); }
Status Window::close() { return op(*core_, label_, WindowOp::Close); }
Status Window::set_inner_size(LogicalSize size) {
  WindowOpArgs a;
  a.size = size;
  return op(*core_, label_, WindowOp::SetInnerSize, a);
}
Status Window::center() { return op(*core_, label_, WindowOp::Center); }
Status Window::maximize() { return op(*core_, label_, WindowOp::Maximize); }
Status Window::unmaximize() { return op(*core_, label_, WindowOp::Unmaximize); }
Status Window::set_fullscreen(bool on) {
  return op(*core_, label_, WindowOp::SetFullscreen, flag_args(on));
}
Status Window::set_decorations(bool on) {
  return op(*core_, label_, WindowOp::SetDecorations, flag_args(on));
}

Result<Json> Window::query(std::string_view name) const {
  std::string n(name);
  return core_->query_window<Json>(
      label_, detail::window_not_found_text(label_),
      [label = label_, n](Backend& b) { return b.window_query(label, n); });
}

void Window::on_event(std::function<void(const WindowEvent&)> listener) {
  core_->add_window_listener(label_, std::move(listener));
}

// ---- WebView ----------------------------------------------------------------

std::optional<Window> WebView::window() const {
  if (!core_->has_window(label_)) return std::nullopt;
  return Window(core_, label_);
}

Result<std::string> WebView::url() const {
  return core_->query_window<std::string>(
      label_, detail::webview_not_found_text(label_),
      [label = label_](Backend& b) { return b.webview_url(label); });
}

Status WebView::navigate(const std::string& url) {
  return core_->run_on_window(
      label_, [label = label_, url](Backend& b) { return b.navigate(label, url); }, true);
}

Status WebView::clear_browsing_data(std::function<void()> then) {
  return core_->run_on_window(
      label_,
      [label = label_, then = std::move(then)](Backend& b) mutable {
        return b.clear_browsing_data(label, std::move(then));
      },
      true);
}

Status WebView::load_html(std::string html, std::string base_uri) {
  return core_->run_on_window(
      label_,
      [label = label_, html = std::move(html), base = std::move(base_uri)](Backend& b) {
        return b.load_html(label, html, base);
      },
      true);
}

void WebView::on_load_failed(std::function<std::optional<std::string>(const LoadFailure&)> handler) {
  core_->set_load_failed_handler(label_, std::move(handler));
}

Status WebView::with_webview(std::function<void(void* native)> fn) {
  if (!core_->has_window(label_)) return Error{detail::webview_not_found_text(label_)};
  auto core = core_;
  bool posted = core_->post([core, label = label_, fn = std::move(fn)] {
    Backend* b = core->loop_backend();
    if (b && core->has_window(label)) (void)b->with_native(label, fn);
  });
  if (!posted) return Error{detail::loop_not_running_text()};
  return {};
}

// ---- App --------------------------------------------------------------------

std::optional<Window> App::get_window(const std::string& label) const {
  if (!core_->has_window(label)) return std::nullopt;
  return Window(core_, label);
}

std::vector<std::string> App::window_labels() const { return core_->labels(); }

Result<Window> App::create_window(WindowSettings settings) {
  return core_->create_window(std::move(settings));
}

Status App::emit(const std::string& event, const Json& payload) {
  return core_->emit(std::nullopt, event, payload);
}

Status App::emit_to(const std::string& window_label, const std::string& event, const Json& payload) {
  return core_->emit(window_label, event, payload);
}

void App::request_exit(int code) {
  auto core = core_;
  core_->post([core, code] {
    if (Backend* b = core->loop_backend()) b->quit(code);
  });
}

Status App::post(std::function<void()> fn) const {
  if (!core_->post(std::move(fn))) return Error{detail::loop_not_running_text()};
  return {};
}

Status App::post_and_wait_erased(std::function<void()> fn) const {
  return core_->post_and_wait(std::move(fn));
}

bool App::on_loop_thread() const { return core_->on_loop_thread(); }

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  return core_->manage(type, std::move(value));
}

std::shared_ptr<void> App::state_erased(std::type_index type) const { return core_->state(type); }

const Context& App::context() const { return core_->context(); }

}  // namespace frame
