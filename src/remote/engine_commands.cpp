#include "remote/engine_commands.h"

#include <array>

#include "main/body_guard.h"
#include "main/lossy_text.h"
#include "moxel/settings.h"
#include "os/process.h"
#include "remote/engine.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPasswordMinChars = 8;
constexpr std::size_t kPasswordMaxBytes = 128;

// Besides the ASCII apostrophe PowerShell takes the typographic single
// quotes as quote characters, so each of them ends a '...' literal.
constexpr std::array<std::string_view, 4> kTypographicSingleQuotes = {
    "\xE2\x80\x98",  // U+2018
    "\xE2\x80\x99",  // U+2019
    "\xE2\x80\x9A",  // U+201A
    "\xE2\x80\x9B",  // U+201B
};

std::size_t single_quote_length_at(std::string_view text, std::size_t i) {
  if (text[i] == '\'') return 1;
  for (std::string_view q : kTypographicSingleQuotes) {
    if (text.substr(i, q.size()) == q) return q.size();
  }
  return 0;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

}  // namespace

bool password_acceptable(std::string_view password) {
  if (password.size() > kPasswordMaxBytes) return false;
  if (code_point_count(password) < kPasswordMinChars) return false;
  for (std::size_t i = 0; i < password.size(); ++i) {
    if (password[i] == '"' || single_quote_length_at(password, i) != 0) return false;
  }
  return true;
}

std::string powershell_literal(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t quote = single_quote_length_at(text, i);
    if (quote != 0) {
      out.append(text.substr(i, quote)).append(text.substr(i, quote));
      i += quote;
    } else {
      out.push_back(text[i++]);
    }
  }
  out.push_back('\'');
  return out;
}

std::string install_service_script(const fs::path& engine) {
  return "Start-Process -FilePath " + powershell_literal(path_text(engine)) + " -ArgumentList " +
         powershell_literal(kEngineInstallService) + " -Verb RunAs -WindowStyle Hidden";
}

std::string set_password_script(const fs::path& engine, std::string_view password) {
  return "Start-Process -FilePath " + powershell_literal(path_text(engine)) + " -ArgumentList " +
         powershell_literal(kEnginePassword) + "," + powershell_literal(password) +
         " -Verb RunAs -WindowStyle Hidden -Wait";
}

os::Status run_powershell(const std::string& script) {
  os::Command cmd = os::new_command("powershell");
  cmd.args = {"-NoProfile", "-NonInteractive", "-Command", script};
  cmd.creation_flags = os::CREATE_NO_WINDOW;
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
