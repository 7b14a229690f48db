// A small app on the real backend for the end-to-end tests: a few test
// commands, an access table built here, windows described on the command line.
//
//   frame_e2e_app [--cert FILE] [--proxy URL] [--no-global-api] [--offline-page] [--console]
//                 [--init SCRIPT]... --window JSON [--window JSON]...
//
// A window's JSON: {"label", "url" ("local:KEY" or an address), "title",
// "size": [w, h], "min_size": [w, h], "resizable", "decorations",
// "always_on_top", "center", "skip_taskbar", "background": [r, g, b, a],
// "maximized", "visible", "focused", "drag_drop"}. The init scripts go to
// every window, in order.
//
// It reports on standard output, one line each: "ready", "echo: VALUE", "log: TEXT",
// "event LABEL KIND [focused]", the pages' console messages (with --console), "load_failed LABEL DOMAIN CODE (cancelled|interrupted|-) URI".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "frame/script.h"
#include "frame/webkitgtk.h"
#include "frame_e2e_pages.h"

#include <webkit2/webkit2.h>

namespace {

std::mutex out_mu;
void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A 16x16 icon: a blue square with a white border.
std::string make_icon() {
  std::string rgba(16 * 16 * 4, '\0');
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool edge = x == 0 || y == 0 || x == 15 || y == 15;
      char* p = &rgba[(y * 16 + x) * 4];
      p[0] = edge ? '\xff' : '\x10';
      p[1] = edge ? '\xff' : '\x60';
      p[2] = '\xff';
      p[3] = '\xff';
    }
  }
  return rgba;
}

frame::CommandAccessTable access_table() {
  frame::CommandGrant local;
  local.windows = {"main", "granted-*"};
  local.context = frame::CallOrigin::local();
  frame::CommandGrant remote = local;
  remote.context = frame::CallOrigin::remote("https://127.0.0.1");
  // Host names of one maker's domain, reached through the test proxy.
  frame::CommandGrant maker = local;
  maker.context = frame::CallOrigin::remote("https://*.maker.test");
  std::vector<std::string> commands = {
      "echo", "echo_later", "emit_back", "sender", "show", "close", "quit", "window_op", "clear_data",
      "granted_but_unhandled",
      "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:app|name",
      "plugin:app|version"};
  for (const char* q : {"title", "is_visible", "is_maximized", "is_fullscreen", "is_decorated", "is_resizable",
                        "is_always_on_top", "is_focused", "inner_size", "outer_size",
                        "inner_position", "outer_position", "scale_factor"}) {
    commands.push_back(std::string("plugin:window|") + q);
  }
  frame::CommandAccessTable table;
  for (const auto& c : commands) table.allowed[c] = {local, remote, maker};
  // "log" may be called from the other test origin too.
  frame::CommandGrant other = remote;
  other.context = frame::CallOrigin::remote("https://localhost");
  table.allowed["log"] = {local, remote, other};
  table.allowed["navigate"] = {local, remote, other};
  return table;
}

frame::LocalPageTable local_pages() {
  frame::LocalPageTable t;
  t.pages["/calls.html"] = frame_e2e_pages_calls_html;
  t.pages["/events.html"] = frame_e2e_pages_events_html;
  t.pages["/init.html"] = frame_e2e_pages_init_html;
  t.pages["/hidden.html"] = frame_e2e_pages_hidden_html;
  t.pages["/local.html"] = frame_e2e_pages_local_html;
  t.pages["/probe.html"] = frame_e2e_pages_probe_html;
  t.pages["/data.json"] = frame_e2e_pages_data_json;
  t.pages["/e2e.js"] = frame_e2e_pages_e2e_js;
  t.pages["/query.html"] = frame_e2e_pages_query_html;
  t.pages["/closing.html"] = frame_e2e_pages_closing_html;
  t.pages["/windowops.html"] = frame_e2e_pages_windowops_html;
  return t;
}

std::string preview(const frame::Json& v) {
  std::string s = v.dump(-1, ' ', false, frame::Json::error_handler_t::replace);
  if (s.size() > 200) s = s.substr(0, 200) + "...(" + std::to_string(s.size()) + " bytes)";
  return s;
}

bool handle(frame::Invoke invoke) {
  const std::string& cmd = invoke.command();
  if (cmd == "echo") {
    auto it = invoke.args().find("value");
    frame::Json value = it == invoke.args().end() ? frame::Json() : *it;
    say("echo: " + preview(value));
    invoke.resolve(std::move(value));
    return true;
  }
  if (cmd == "sender") {
    // The address the access check judged the call by.
    invoke.resolve(invoke.page_url());
    return true;
  }
  if (cmd == "log") {
    auto it = invoke.args().find("text");
    say("log: " + (it != invoke.args().end() && it->is_string() ? it->get<std::string>() : preview(invoke.args())));
    invoke.resolve(nullptr);
    return true;
  }
  if (cmd == "navigate") {
    auto url = invoke.arg_string("url");
    if (!url) return invoke.reject(url.error()), true;
    frame::WebView view = invoke.webview();
    frame::Status done = view.navigate(*url);
    invoke.answer(done ? frame::Result<frame::Json>(frame::Json()) : frame::Error{done.error()});
    return true;
  }
  if (cmd == "echo_later") {
    frame::spawn_command_task(std::move(invoke), [](frame::Invoke& call) {
      auto ms = call.arg_opt_u64("ms");
      if (!ms) {
        call.reject(ms.error());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(ms->value_or(0)));
      auto it = call.args().find("value");
      call.resolve(it == call.args().end() ? frame::Json() : *it);
    });
    return true;
  }
  if (cmd == "emit_back") {
    auto event = invoke.arg_string("event");
    if (!event) return invoke.reject(event.error()), true;
    auto it = invoke.args().find("payload");
    frame::App app = invoke.app();
    frame::Status sent = app.emit(*event, it == invoke.args().end() ? frame::Json() : *it);
    invoke.answer(sent ? frame::Result<frame::Json>(frame::Json()) : frame::Error{sent.error()});
    return true;
  }
  if (cmd == "show" || cmd == "close") {
    auto window = invoke.window();
    if (!window) return invoke.reject(window.error()), true;
    frame::Status done = cmd == "show" ? window->show() : window->close();
    invoke.answer(done ? frame::Result<frame::Json>(frame::Json()) : frame::Error{done.error()});
    return true;
  }
  if (cmd == "window_op") {
    auto op = invoke.arg_string("op");
    if (!op) return invoke.reject(op.error()), true;
    auto window = invoke.window();
    if (!window) return invoke.reject(window.error()), true;
    auto number = [&](const char* name) {
      auto it = invoke.args().find(name);
      return it != invoke.args().end() && it->is_number() ? it->get<double>() : 0.0;
    };
    bool flag = invoke.args().value("flag", false);
    frame::Status done = frame::Error{"unknown op " + *op};
    if (*op == "show") done = window->show();
    if (*op == "hide") done = window->hide();
    if (*op == "focus") done = window->set_focus();
    if (*op == "size") done = window->set_inner_size({number("width"), number("height")});
    if (*op == "center") done = window->center();
    if (*op == "maximize") done = window->maximize();
    if (*op == "unmaximize") done = window->unmaximize();
    if (*op == "fullscreen") done = window->set_fullscreen(flag);
    if (*op == "decorations") done = window->set_decorations(flag);
    invoke.answer(done ? frame::Result<frame::Json>(frame::Json()) : frame::Error{done.error()});
    return true;
  }
  if (cmd == "clear_data") {
    frame::WebView view = invoke.webview();
    frame::Status done = view.clear_browsing_data();
    invoke.answer(done ? frame::Result<frame::Json>(frame::Json()) : frame::Error{done.error()});
    return true;
  }
  if (cmd == "quit") {
    auto code = invoke.arg_opt_u64("code");
    invoke.resolve(nullptr);
    frame::App app = invoke.app();
    app.request_exit(code && *code ? static_cast<int>(**code) : 0);
    return true;
  }
  return false;
}

frame::LogicalSize size_of(const frame::Json& j) {
  return {j.at(0).get<double>(), j.at(1).get<double>()};
}

frame::WindowSettings window_of(const frame::Json& j) {
  frame::WindowSettings s;
  s.label = j.value("label", "main");
  std::string url = j.value("url", "local:calls.html");
  s.url = url.rfind("local:", 0) == 0 ? frame::WebviewUrl::local(url.substr(6))
                                      : frame::WebviewUrl::external(url);
  s.title = j.value("title", "frame e2e");
  if (j.contains("size")) s.inner_size = size_of(j["size"]);
  if (j.contains("min_size")) s.min_inner_size = size_of(j["min_size"]);
  s.resizable = j.value("resizable", true);
  s.decorations = j.value("decorations", true);
  s.always_on_top = j.value("always_on_top", false);
  s.center = j.value("center", false);
  s.skip_taskbar = j.value("skip_taskbar", false);
  if (j.contains("background")) {
    const auto& b = j["background"];
    s.background_color = frame::Color{b.at(0).get<std::uint8_t>(), b.at(1).get<std::uint8_t>(),
                                      b.at(2).get<std::uint8_t>(), b.at(3).get<std::uint8_t>()};
  }
  s.maximized = j.value("maximized", false);
  s.visible = j.value("visible", true);
  s.focused = j.value("focused", true);
  s.drag_drop = j.value("drag_drop", true);
  return s;
}

const char* kind_name(frame::WindowEvent::Kind k) {
  switch (k) {
    case frame::WindowEvent::Kind::Focused: return "focused";
    case frame::WindowEvent::Kind::Resized: return "resized";
    case frame::WindowEvent::Kind::Moved: return "moved";
    case frame::WindowEvent::Kind::CloseRequested: return "close_requested";
    case frame::WindowEvent::Kind::Destroyed: return "destroyed";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  static const std::string icon = make_icon();
  frame::AppSpec spec;
  frame::Context& c = spec.context;
  c.product_name = "frame-e2e";
  c.identifier = "test.frame.e2e";
  c.package = {"frame-e2e", "1.2.3", "", ""};
  c.default_window_icon = {16, 16, icon};
  c.access = access_table();
  c.pages = local_pages();

  std::vector<frame::WindowSettings> windows;
  std::vector<std::string> init_scripts;
  bool offline_page = false;
  bool console = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "frame_e2e_app: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--cert") {
      std::ifstream in(next());
      std::stringstream pem;
      pem << in.rdbuf();
      c.test_certificate_pem = pem.str();
      c.test_certificate_hosts = {"127.0.0.1", "localhost", "panel.maker.test", "user.maker.test"};
    } else if (a == "--proxy") {
      c.test_proxy = next();
    } else if (a == "--no-global-api") {
      c.global_api = false;
    } else if (a == "--console") {
      console = true;
    } else if (a == "--offline-page") {
      offline_page = true;
    } else if (a == "--init") {
      init_scripts.push_back(next());
    } else if (a == "--window") {
      auto j = frame::Json::parse(next(), nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        std::fprintf(stderr, "frame_e2e_app: --window needs a JSON object\n");
        return 2;
      }
      windows.push_back(window_of(j));
    } else {
      std::fprintf(stderr, "frame_e2e_app: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  for (auto& w : windows) w.init_scripts = init_scripts;
  // The engine writes console messages to standard error (its web processes
  // inherit it): with --console they join the lines the driver reads.
  if (console) dup2(STDOUT_FILENO, STDERR_FILENO);

  spec.invoke_handler = handle;
  spec.setup = [windows, offline_page, console](frame::App& app) -> frame::Status {
    for (const auto& settings : windows) {
      auto window = app.create_window(settings);
      if (!window) return frame::Error{window.error()};
      std::string label = settings.label;
      if (console) {
        // The engine writes what the pages (and the relay) say on the console.
        (void)window->webview().with_webview([](void* native) {
          WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(native));
          webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
        });
      }
      window->on_event([label](const frame::WindowEvent& e) {
        std::string line = "event " + label + " " + kind_name(e.kind);
        if (e.kind == frame::WindowEvent::Kind::Focused) line += e.focused ? " in" : " out";
        say(line);
      });
      window->webview().on_load_failed(
          [label, offline_page](const frame::LoadFailure& f) -> std::optional<std::string> {
            say("load_failed " + label + " " + f.domain + " " + std::to_string(f.code) + " " +
                (f.cancelled ? "cancelled" : f.interrupted ? "interrupted" : "-") + " " + f.uri);
            if (!offline_page || f.cancelled || f.interrupted) return std::nullopt;
            return "<!doctype html><title>offline</title><body>offline: " + f.domain +
                   "<script>fetch(window.__E2E.report + '/report/offline', {method: 'POST', "
                   "body: JSON.stringify({href: location.href, text: document.body.textContent})})"
                   "</script></body>";
          });
    }
    say("ready");
    return {};
  };

  auto result = frame::run_app(std::move(spec), frame::make_webkitgtk_backend());
  if (!result) {
    std::fprintf(stderr, "frame_e2e_app: %s\n", result.error().c_str());
    return 70;
  }
  say("exit " + std::to_string(*result));
  return *result;
}
