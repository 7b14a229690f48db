// One page call: its named arguments and its one answer.
#include <cstdio>
#include <exception>

#include "app_core.h"

namespace frame {

namespace detail {

Responder::Responder(std::shared_ptr<AppCore> core_, std::string command_, ReplyFn reply_)
    : core(std::move(core_)), command(std::move(command_)), reply(std::move(reply_)) {}

Responder::~Responder() {
  if (!answered()) answer(false, no_answer_text(command));
}

bool Responder::answer(bool ok, std::string text) {
  if (answered_.exchange(true)) return false;
  ReplyFn fn = std::move(reply);
  if (!fn) return true;
  if (core->on_loop_thread()) {
    fn(ok, text);
    return true;
  }
  // The backend answers on the loop only. When the loop is gone the answer
  // cannot reach the page any more.
  core->post([fn = std::move(fn), ok, text = std::move(text)] { fn(ok, text); });
  return true;
}

}  // namespace detail


Invoke::Invoke(std::string command, Json args, WebView webview, App app,
               std::shared_ptr<detail::Responder> responder, std::string page_url)
    : command_(std::move(command)),
      args_(args.is_object() ? std::move(args) : Json::object()),
      webview_(std::move(webview)),
      app_(std::move(app)),
      responder_(std::move(responder)),
      page_url_(std::move(page_url)) {}

Result<Window> Invoke::window() const {
  if (auto w = app_.get_window(webview_.window_label())) return *w;
  return Error{detail::window_not_found_text(webview_.window_label())};
}

Result<std::string> Invoke::arg_string(std::string_view name) const {
  auto text = arg_string_view(name);
  if (!text) return Error{text.error()};
  return std::string(*text);
}

Result<std::string_view> Invoke::arg_string_view(std::string_view name) const {
  auto it = args_.find(name);
  if (it == args_.end()) {
    return Error{invalid_arg_text(command_, name, "missing required key `" + std::string(name) + "`")};
  }
  if (!it->is_string()) {
    return Error{invalid_arg_text(command_, name, "expected a string, found " + detail::describe_json(*it))};
  }
  return std::string_view(it->get_ref<const std::string&>());
}

Result<std::optional<std::string>> Invoke::arg_opt_string(std::string_view name) const {
  auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return Error{invalid_arg_text(command_, name, "expected a string, found " + detail::describe_json(*it))};
  }
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::optional<double>> Invoke::arg_opt_number(std::string_view name) const {
  auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) return std::optional<double>{};
  if (!it->is_number()) {
    return Error{invalid_arg_text(command_, name, "expected a number, found " + detail::describe_json(*it))};
  }
  return std::optional<double>{it->get<double>()};
}

Result<std::optional<std::uint64_t>> Invoke::arg_opt_u64(std::string_view name) const {
  auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) return std::optional<std::uint64_t>{};
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
  // A non-negative integer may arrive as a signed JSON integer.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(it->get<std::int64_t>())};
  }
  return Error{
      invalid_arg_text(command_, name, "expected an unsigned integer, found " + detail::describe_json(*it))};
}

std::string Invoke::state_not_managed_text(std::string_view type) {
  return "state not managed for the type `" + std::string(type) + "`";
}

bool Invoke::resolve(Json value) const {
  if (!responder_) return false;
  std::string text;
  try {
    text = detail::dump_json(value);
  } catch (const std::exception& e) {
    return responder_->answer(false, e.what());
  }
  return responder_->answer(true, std::move(text));
}

bool Invoke::reject(std::string error) const {
  if (!responder_) return false;
  return responder_->answer(false, std::move(error));
}

bool Invoke::answer(Result<Json> result) const {
  if (result) return resolve(std::move(*result));
  return reject(result.error());
}

bool Invoke::answered() const { return !responder_ || responder_->answered(); }

void spawn_command_task(Invoke invoke, std::function<void(Invoke&)> body) {
  shared_runtime().spawn([invoke = std::move(invoke), body = std::move(body)]() mutable {
    try {
      body(invoke);
    } catch (const std::exception& e) {
      invoke.reject(e.what());
    } catch (...) {
      invoke.reject("command `" + invoke.command() + "` failed");
    }
    if (!invoke.answered()) invoke.reject(detail::no_answer_text(invoke.command()));
  });
}

}  // namespace frame
