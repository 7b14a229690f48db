#include "remote/engine_commands.h"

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

frame::Result<frame::Json> rd_start(frame::Invoke&, std::string_view panel_url) {
  if (!is_remote_desktop_panel(panel_url)) return frame::Error{kNotRemoteDesktopApp};
  auto engine = find_engine_exe();
  if (!engine) return frame::Error{kEngineNotInstalled};
  auto ran = run_powershell(install_service_script(*engine));
  if (!ran) return frame::Error{ran.error()};
  return frame::Json(nullptr);
}

frame::Result<frame::Json> rd_set_password(frame::Invoke& invoke, std::string_view panel_url) {
  auto password = invoke.arg_string("password");
  if (!password) return frame::Error{password.error()};
  if (!is_remote_desktop_panel(panel_url)) return frame::Error{kNotRemoteDesktopApp};
  // Checked before the lookup: a bad password is refused on any machine.
  if (!password_acceptable(*password)) return frame::Error{kBadPassword};
  auto engine = find_engine_exe();
  if (!engine) return frame::Error{kEngineNotInstalled};
  auto ran = run_powershell(set_password_script(*engine, *password));
  if (!ran) return frame::Error{ran.error()};
  return frame::Json(nullptr);
}

frame::Result<frame::Json> rd_new_password(frame::Invoke&, std::string_view panel_url) {
  if (!is_remote_desktop_panel(panel_url)) return frame::Error{kNotRemoteDesktopApp};
  auto engine = find_engine_exe();
  if (!engine) return frame::Error{kEngineNotInstalled};
  auto output = run_engine(*engine, kEngineNewPassword);
  if (!output) return frame::Error{output.error()};
  return frame::Json(nullptr);
}

frame::Result<frame::Json> rd_info(frame::Invoke&, std::string_view panel_url) {
  if (!is_remote_desktop_panel(panel_url)) return frame::Error{kNotRemoteDesktopApp};
  auto engine = find_engine_exe();
  if (!engine) return frame::Json{{"installed", false}};
  auto output = run_engine(*engine, kEngineInfo);
  if (!output) return frame::Error{output.error()};
  // The answer type keeps members by name; the engine's order does not
  // survive into it.
  return frame::Json(engine_info_from_output(*output));
}

frame::Result<frame::Json> moxel_rd_start(frame::Invoke& invoke) { return rd_start(invoke, settings::PANEL_URL); }
frame::Result<frame::Json> moxel_rd_set_password(frame::Invoke& invoke) {
  return rd_set_password(invoke, settings::PANEL_URL);
}
frame::Result<frame::Json> moxel_rd_new_password(frame::Invoke& invoke) {
  return rd_new_password(invoke, settings::PANEL_URL);
}
frame::Result<frame::Json> moxel_rd_info(frame::Invoke& invoke) { return rd_info(invoke, settings::PANEL_URL); }

}  // namespace shell
