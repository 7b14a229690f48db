#include "main/setup.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "frame/script.h"
#include "main/download_slots.h"
#include "main/offline_page.h"
#include "main/ready.h"
#include "signin/signin_context.h"
#include "signin/startup.h"
#include "signin/watch.h"
#include "os/process.h"
#include "os/system.h"
#include "pages/pages.h"
#include "url/url.h"

namespace shell {

std::string product_display_name() {
  return (os::user_default_ui_language() & 0x3FF) == 0x29 ? "تولوان" : "Tolvane";
}

std::optional<std::string> ui_language_from_reg_output(std::string_view output) {
  // The last white-space separated token.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t end = output.size();
  while (end > 0 && is_space(output[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_space(output[begin - 1])) --begin;
  std::string_view token = output.substr(begin, end - begin);
  if (token.empty()) return std::nullopt;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t id = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), id);
  if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
  switch (id & 0x3FF) {
    case 0x29: return std::string("fa");
    case 0x09: return std::string("en");
    case 0x01: return std::string("ar");
    default: return std::string();
  }
}

std::string detect_ui_language(const frame::Context& context) {
  std::vector<std::string> candidates;
  // A packaging publisher would come first; this build has none.
  const std::string& id = context.identifier;
  if (auto first = id.find('.'); first != std::string::npos) {
    auto second = id.find('.', first + 1);
    candidates.push_back(id.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  }
  for (const std::string& candidate : candidates) {
    os::Command cmd = os::new_command("reg");
    cmd.args = {"query", "HKCU\\Software\\" + candidate + "\\" + context.product_name, "/v", "Installer Language"};
    cmd.in = os::Stdio::Null;
    cmd.out = os::Stdio::Capture;
    cmd.err = os::Stdio::Null;
    cmd.creation_flags = os::CREATE_NO_WINDOW;
    auto out = os::run_and_capture(cmd);
    if (!out) continue;
    if (auto lang = ui_language_from_reg_output(out->stdout_text)) return *lang;
  }
  return "";
}

frame::WindowSettings splash_window_settings(const std::string& title, const std::string& ui_language) {
  frame::WindowSettings s;
  s.label = "splash";
  s.url = frame::WebviewUrl::local("splash.html");
  s.title = title;
  s.inner_size = {640, 400};
  s.resizable = false;
  s.decorations = false;
  s.always_on_top = true;
  s.center = true;
  s.background_color = frame::Color{0, 0, 0, 255};
  s.skip_taskbar = true;
  s.init_scripts = {"window.__MX_LANG=" + frame::quote_js_string(ui_language) + ";"};
  return s;
}

frame::WindowSettings main_window_settings(const std::string& title, const frame::WebviewUrl& url,
                                           const std::string& start_address,
                                           const std::string& ui_language) {
  frame::WindowSettings s;
  s.label = "main";
  s.url = url;
  s.title = title;
  s.inner_size = {1280, 800};
  s.min_inner_size = frame::LogicalSize{480, 360};
  s.maximized = true;
  s.visible = false;
  s.drag_drop = false;
  std::string script = "window.__MX_PANEL_URL=" + frame::quote_js_string(start_address) + ";\n" +
                       "window.__MX_BOOT_LANG=" + frame::quote_js_string(ui_language) + ";\n";
  script.append(pages::bridge_script());
  s.init_scripts = {std::move(script)};
  return s;
}

namespace {

bool begins_with_http(std::string_view s) { return s.substr(0, 4) == "http"; }

}  // namespace

os::Status setup_app(frame::App& app, const SetupEnv& env) {
  // 1. The download slots.
  app.manage(std::make_shared<UpdateSlot>());
  app.manage(std::make_shared<PelgarSlot>());

  // 2. The start-up sign-in may replace the first navigation.
  std::string navigation = env.start_address;
  if (auto handoff = startup_signin(env.start_address)) navigation = std::move(*handoff);

  // 3. The main window's address.
  frame::WebviewUrl main_url = frame::WebviewUrl::local("index.html");
  if (begins_with_http(navigation)) {
    auto parsed = url::parse(navigation);
    if (!parsed) return os::Error{"invalid start address"};
    main_url = frame::WebviewUrl::external(parsed->href());
  }

  // 4. The UI language.
  const std::string ui_language = detect_ui_language(app.context());

  // 5. The splash window; a failure is not fatal.
  (void)app.create_window(splash_window_settings(env.title, ui_language));

  // 6. The main window, hidden until the page is ready.
  auto main_window = app.create_window(main_window_settings(env.title, main_url, env.start_address, ui_language));
  if (!main_window) return os::Error{main_window.error()};

  // 7. The offline page replaces a failed load of a web start address.
  if (begins_with_http(env.start_address)) {
    install_offline_page(main_window->webview(), env.title, env.start_address);
  }

  // 8. The signed-out watch, when shared sign-in is on now.
  if (shared_signin_enabled()) (void)install_signout_watch(*main_window, env.start_address);

  // 9. The watchdog reveals the main window and closes the splash.
  std::thread(splash_watchdog, *main_window, app).detach();
  return {};
}

}  // namespace shell
