#include "remote/engine_commands.h"

#include "main/body_guard.h"
#include "moxel/settings.h"
#include "frame/runtime.h"
#include "os/process.h"
#include "remote/engine.h"
#include "remote/engine_scripts.h"

namespace shell {

namespace fs = std::filesystem;

os::Status run_powershell(const std::string& script) {
  os::Command cmd = os::new_command("powershell");
  cmd.args = {"-NoProfile", "-NonInteractive", "-Command", script};
  cmd.creation_flags = os::CREATE_NO_WINDOW;
  // The elevated script waits for the user: let another worker serve meanwhile.
  frame::BlockingSection waiting;
  auto code = os::run_and_wait(cmd);
  if (!code) return std::move(code).take_error();
  return {};
}

void rd_start(frame::Invoke& invoke, std::string_view panel_url) {
  run_guarded(invoke, [&] {
    if (!is_remote_desktop_panel(panel_url)) return (void)invoke.reject(kNotRemoteDesktopApp);
    auto engine = find_engine_exe();
    if (!engine) return (void)invoke.reject(kEngineNotInstalled);
    auto ran = run_powershell(install_service_script(*engine));
    if (!ran) return (void)invoke.reject(ran.error());
    invoke.resolve(nullptr);
  });
}

void rd_set_password(frame::Invoke& invoke, std::string_view panel_url) {
  run_guarded(invoke, [&] {
    auto password = invoke.arg_string("password");
    if (!password) return (void)invoke.reject(password.error());
    if (!is_remote_desktop_panel(panel_url)) return (void)invoke.reject(kNotRemoteDesktopApp);
    // Checked before the lookup: a bad password is refused on any machine.
    if (!password_acceptable(*password)) return (void)invoke.reject(kBadPassword);
    auto engine = find_engine_exe();
    if (!engine) return (void)invoke.reject(kEngineNotInstalled);
    auto ran = run_powershell(set_password_script(*engine, *password));
    if (!ran) return (void)invoke.reject(ran.error());
    invoke.resolve(nullptr);
  });
}

void rd_new_password(frame::Invoke& invoke, std::string_view panel_url) {
  run_guarded(invoke, [&] {
    if (!is_remote_desktop_panel(panel_url)) return (void)invoke.reject(kNotRemoteDesktopApp);
    auto engine = find_engine_exe();
    if (!engine) return (void)invoke.reject(kEngineNotInstalled);
    auto output = run_engine(*engine, kEngineNewPassword);
    if (!output) return (void)invoke.reject(output.error());
    invoke.resolve(nullptr);
  });
}

void rd_info(frame::Invoke& invoke, std::string_view panel_url) {
  run_guarded(invoke, [&] {
    if (!is_remote_desktop_panel(panel_url)) return (void)invoke.reject(kNotRemoteDesktopApp);
    auto engine = find_engine_exe();
    if (!engine) return (void)invoke.resolve(frame::Json{{"installed", false}});
    auto output = run_engine(*engine, kEngineInfo);
    if (!output) return (void)invoke.reject(output.error());
    // The answer type keeps members by name; the engine's order does not
    // survive into it.
    invoke.resolve(frame::Json(engine_info_from_output(*output)));
  });
}

void moxel_rd_start(frame::Invoke& invoke) { rd_start(invoke, settings::PANEL_URL); }
void moxel_rd_set_password(frame::Invoke& invoke) { rd_set_password(invoke, settings::PANEL_URL); }
void moxel_rd_new_password(frame::Invoke& invoke) { rd_new_password(invoke, settings::PANEL_URL); }
void moxel_rd_info(frame::Invoke& invoke) { rd_info(invoke, settings::PANEL_URL); }

}  // namespace shell
