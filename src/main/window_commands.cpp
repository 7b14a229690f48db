#include "main/window_commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include "frame/script.h"
#include "main/panel.h"
#include "os/process.h"
#include "os/system.h"
#include "pages/pages.h"
#include "url/url.h"

namespace shell {

namespace {

enum class WindowCtlOp { Size, Close, Front, Framed, Frameless, Maximize, Fullscreen };

struct OpName {
  std::string_view name;
  WindowCtlOp op;
};

constexpr auto WINDOW_CTL_OPS = std::to_array<OpName>({
    {"size", WindowCtlOp::Size},
    {"close", WindowCtlOp::Close},
    {"front", WindowCtlOp::Front},
    {"framed", WindowCtlOp::Framed},
    {"frameless", WindowCtlOp::Frameless},
    {"maximize", WindowCtlOp::Maximize},
    {"fullscreen", WindowCtlOp::Fullscreen},
});

std::optional<WindowCtlOp> window_ctl_op(std::string_view name) {
  for (const OpName& entry : WINDOW_CTL_OPS) {
    if (entry.name == name) return entry.op;
  }
  return std::nullopt;
}

// Inner sizes in logical pixels: the page's value, or the default, clamped.
struct SizeRule {
  double fallback;
  double min;
  double max;
};

constexpr SizeRule CTL_WIDTH{1280, 320, 7680};
constexpr SizeRule CTL_HEIGHT{800, 240, 4320};
constexpr SizeRule OPEN_WIDTH{1280, 480, 7680};
constexpr SizeRule OPEN_HEIGHT{800, 360, 4320};

double sized(std::optional<double> value, const SizeRule& rule) {
  return std::clamp(value.value_or(rule.fallback), rule.min, rule.max);
}

constexpr std::size_t MAX_LABEL = 48;
constexpr std::string_view DEFAULT_LABEL = "moxel-game";
constexpr std::string_view MAKER_NAME = "موکسل";

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

frame::Result<frame::Json> answer_status(const frame::Status& status) {
  if (status) return frame::Json(nullptr);
  return frame::Error{status.error()};
}

// An address the page may open, serialized: https on the panel's host.
// `prefix` starts the refusal texts ("" for none).
frame::Result<std::string> checked_panel_address(const std::string& address, std::string_view no_panel_text,
                                                 std::string_view prefix) {
  const std::string& host = panel_host();
  if (host.empty()) return frame::Error{std::string(no_panel_text)};
  auto parsed = url::parse(address);
  if (!parsed) return frame::Error{std::string(prefix) + "bad address"};
  if (parsed->scheme != "https" || parsed->host != host) {
    return frame::Error{std::string(prefix) + "foreign host refused"};
  }
  return parsed->href();
}

std::string opened_window_script() {
  std::string script = "window.__MX_PANEL_URL=" + frame::quote_js_string(PANEL_URL) + ";\n";
  script.append(pages::bridge_script());
  return script;
}

}  // namespace

std::string window_label_for(const std::optional<std::string>& label) {
  std::string out;
  if (label) {
    for (char c : *label) {
      if (out.size() == MAX_LABEL) break;
      if (is_label_char(c)) out.push_back(c);
    }
  }
  return out.empty() ? std::string(DEFAULT_LABEL) : out;
}

std::string default_window_title(const std::optional<std::string>& title) {
  return title ? *title : std::string(MAKER_NAME);
}

frame::Result<frame::Json> moxel_window_ctl(frame::Invoke& invoke) {
  auto op_name = invoke.arg_string("op");
  if (!op_name) return frame::Error{op_name.error()};
  auto width = invoke.arg_opt_number("width");
  if (!width) return frame::Error{width.error()};
  auto height = invoke.arg_opt_number("height");
  if (!height) return frame::Error{height.error()};

  std::optional<WindowCtlOp> op = window_ctl_op(*op_name);
  if (!op) return frame::Error{"moxel_window_ctl: unknown op"};
  auto window = invoke.window();
  if (!window) return frame::Error{window.error()};

  switch (*op) {
    case WindowCtlOp::Size: {
      (void)window->set_fullscreen(false);
      (void)window->unmaximize();
      frame::Status sized_ok = window->set_inner_size({sized(*width, CTL_WIDTH), sized(*height, CTL_HEIGHT)});
      if (!sized_ok) return frame::Error{sized_ok.error()};
      (void)window->center();
      return frame::Json(nullptr);
    }
    case WindowCtlOp::Close:
      return answer_status(window->close());
    case WindowCtlOp::Front:
      (void)window->show();
      return answer_status(window->set_focus());
    case WindowCtlOp::Framed:
      return answer_status(window->set_decorations(true));
    case WindowCtlOp::Frameless:
      return answer_status(window->set_decorations(false));
    case WindowCtlOp::Maximize:
      return answer_status(window->maximize());
    case WindowCtlOp::Fullscreen:
      return answer_status(window->set_fullscreen(true));
  }
  return frame::Error{"moxel_window_ctl: unknown op"};
}

frame::Result<frame::Json> moxel_open_window(frame::Invoke& invoke) {
  auto address = invoke.arg_string("url");
  if (!address) return frame::Error{address.error()};
  auto width = invoke.arg_opt_number("width");
  if (!width) return frame::Error{width.error()};
  auto height = invoke.arg_opt_number("height");
  if (!height) return frame::Error{height.error()};
  auto label_arg = invoke.arg_opt_string("label");
  if (!label_arg) return frame::Error{label_arg.error()};
  auto title = invoke.arg_opt_string("title");
  if (!title) return frame::Error{title.error()};

  auto target = checked_panel_address(*address, "moxel_open_window: no panel address", "moxel_open_window: ");
  if (!target) return frame::Error{target.error()};

  const std::string label = window_label_for(*label_arg);
  frame::App app = invoke.app();
  auto show_open = [&]() {
    auto open = app.get_window(label);
    if (!open) return false;
    (void)open->show();
    (void)open->set_focus();
    return true;
  };
  if (show_open()) return frame::Json(nullptr);

  frame::WindowSettings settings;
  settings.label = label;
  settings.url = frame::WebviewUrl::external(std::move(*target));
  settings.title = default_window_title(*title);
  settings.inner_size = {sized(*width, OPEN_WIDTH), sized(*height, OPEN_HEIGHT)};
  settings.focused = true;
  settings.init_scripts = {opened_window_script()};
  auto built = app.create_window(std::move(settings));
  if (!built) {
    // A call for the same label that ran at the same time built it between
    // the lookup above and this build: that window is the one to show.
    if (show_open()) return frame::Json(nullptr);
    return frame::Error{built.error()};
  }
  (void)built->set_focus();
  return frame::Json(nullptr);
}

frame::Result<frame::Json> moxel_open_app_window(frame::Invoke& invoke) {
  auto address = invoke.arg_string("url");
  if (!address) return frame::Error{address.error()};
  auto target = checked_panel_address(*address, "moxel_open_app_window: no panel address", "");
  if (!target) return frame::Error{target.error()};

  auto exe = os::current_exe();
  if (!exe) return frame::Error{exe.error()};
  os::Command child = os::new_command(std::move(*exe));
  child.args = {std::move(*target)};
  frame::Status started = os::spawn_detached(child);
  if (!started) return frame::Error{started.error()};
  return frame::Json(nullptr);
}

}  // namespace shell
