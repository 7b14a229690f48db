// The framework's own page commands: events, app information, and the
// read-only window and web-view queries. Served after the access check.
#include <array>
#include <string_view>

#include "app_core.h"

namespace frame::detail {

namespace {

// Window commands answered by Backend::window_query under the same name.
constexpr std::array<std::string_view, 18> kWindowQueries = {
    "inner_position", "inner_size",     "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled",     "is_focused",     "is_fullscreen",    "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized",   "is_resizable",     "is_visible",  "outer_position",
    "outer_size",     "scale_factor",   "title"};
constexpr std::array<std::string_view, 2> kWebviewQueries = {"webview_position", "webview_size"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

Result<std::uint64_t> required_u64(const Invoke& invoke, std::string_view name) {
  auto v = invoke.arg_opt_u64(name);
  if (!v) return Error{v.error()};
  if (!*v) {
    return Error{invalid_arg_text(invoke.command(), name,
                                  "missing required key `" + std::string(name) + "`")};
  }
  return **v;
}

Json payload_of(const Invoke& invoke) {
  auto it = invoke.args().find("payload");
  return it == invoke.args().end() ? Json() : *it;
}

// The window a query is about: the `label` argument, else the caller's.
Result<std::string> target_label(const Invoke& invoke) {
  auto label = invoke.arg_opt_string("label");
  if (!label) return Error{label.error()};
  return label->value_or(invoke.webview().label());
}

}  // namespace

bool AppCore::serve_core_command(Invoke& invoke) {
  auto result = core_command(invoke);
  if (!result) return false;
  invoke.answer(std::move(*result));
  return true;
}

std::optional<Result<Json>> AppCore::core_command(const Invoke& invoke) {
  std::string_view cmd = invoke.command();
  constexpr std::string_view prefix = "plugin:";
  if (!cmd.starts_with(prefix)) return std::nullopt;
  auto bar = cmd.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view plugin = cmd.substr(prefix.size(), bar - prefix.size());
  std::string_view name = cmd.substr(bar + 1);
  const std::string& caller = invoke.webview().label();

  if (plugin == "event") {
    if (name == "listen") {
      auto event = invoke.arg_string("event");
      if (!event) return Error{event.error()};
      auto handler = required_u64(invoke, "handler");
      if (!handler) return Error{handler.error()};
      return Json(listen(caller, *event, *handler));
    }
    if (name == "unlisten") {
      auto event = invoke.arg_string("event");
      if (!event) return Error{event.error()};
      auto id = required_u64(invoke, "eventId");
      if (!id) return Error{id.error()};
      unlisten(caller, *event, *id);
      return Json(nullptr);
    }
    if (name == "emit" || name == "emit_to") {
      std::optional<std::string> target;
      if (name == "emit_to") {
        auto t = invoke.arg_string("target");
        if (!t) return Error{t.error()};
        target = std::move(*t);
      }
      auto event = invoke.arg_string("event");
      if (!event) return Error{event.error()};
      Status sent = emit(std::move(target), *event, payload_of(invoke));
      if (!sent) return Error{sent.error()};
      return Json(nullptr);
    }
    return std::nullopt;
  }

  if (plugin == "app") {
    if (name == "name") return Json(context_.package.name);
    if (name == "version") return Json(context_.package.version);
    if (name == "identifier") return Json(context_.identifier);
    if (name == "frame_version") return Json(std::string(FRAME_VERSION));
    return std::nullopt;
  }

  if (plugin == "window" || plugin == "webview") {
    bool window = plugin == "window";
    if (window ? one_of(kWindowQueries, name) : one_of(kWebviewQueries, name)) {
      auto label = target_label(invoke);
      if (!label) return Error{label.error()};
      std::string target = *label, query(name);
      return query_window<Json>(
          target, window ? window_not_found_text(target) : webview_not_found_text(target),
          [target, query](Backend& b) { return b.window_query(target, query); });
    }
    if (window && name == "get_all_windows") return Json(labels());
    if (!window && name == "get_all_webviews") {
      Json list = Json::array();
      for (const auto& l : labels()) list.push_back({{"label", l}, {"windowLabel", l}});
      return list;
    }
  }
  return std::nullopt;
}

}  // namespace frame::detail
