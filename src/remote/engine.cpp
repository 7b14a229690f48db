#include "remote/engine.h"

#include <cstdint>
#include <system_error>

#include "moxel/settings.h"
#include "frame/runtime.h"
#include "os/process.h"
#include "os/system.h"
#include "text/utf8.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRemoteDesktopPath = "app/remote-desktop";
constexpr std::string_view kEngineFolder = "MoxelRemoteDesktop";
constexpr std::string_view kEngineFileMixed = "MoxelRemoteDesktop.exe";
constexpr std::string_view kEngineFileLower = "moxelremotedesktop.exe";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

bool is_remote_desktop_panel(std::string_view panel_url) {
  return panel_url.find(kRemoteDesktopPath) != std::string_view::npos;
}

bool is_remote_desktop_app() { return is_remote_desktop_panel(settings::PANEL_URL); }

std::vector<fs::path> engine_candidates(const EngineRoots& roots) {
  std::vector<fs::path> out;
  if (roots.exe_dir) out.push_back(*roots.exe_dir / "engine" / kEngineFileLower);
  for (const auto* root : {&roots.program_files, &roots.program_w6432}) {
    if (!*root) continue;
    fs::path folder = fs::path(**root) / kEngineFolder;
    out.push_back(folder / kEngineFileMixed);
    out.push_back(folder / kEngineFileLower);
  }
  return out;
}

std::optional<fs::path> find_engine_in(const EngineRoots& roots) {
  for (fs::path& candidate : engine_candidates(roots)) {
    if (is_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

EngineRoots engine_roots() {
  EngineRoots roots;
  if (auto exe = os::current_exe()) {
    fs::path dir = fs::path(*exe).parent_path();
    if (!dir.empty()) roots.exe_dir = std::move(dir);
  }
  roots.program_files = os::env_var("ProgramFiles");
  roots.program_w6432 = os::env_var("ProgramW6432");
  return roots;
}

std::optional<fs::path> find_engine_exe() { return find_engine_in(engine_roots()); }

os::Result<std::string> run_engine(const fs::path& engine, std::string_view engine_switch) {
  os::Command cmd = os::new_command(engine.string());
  cmd.args = {std::string(engine_switch)};
  cmd.in = os::Stdio::Null;
  cmd.out = os::Stdio::Capture;
  cmd.err = os::Stdio::Capture;
  cmd.creation_flags = os::CREATE_NO_WINDOW;
  // The engine may take its time: let another worker serve meanwhile.
  frame::BlockingSection waiting;
  auto output = os::run_and_capture(cmd);
  if (!output) return std::move(output).take_error();
  return std::string(text::trim_white_space(text::utf8_lossy(output->stdout_text)));
}

nlohmann::ordered_json engine_info_from_output(std::string_view output) {
  std::string_view chosen = "{}";
  std::string_view rest = output;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim_white_space_start(line).starts_with('{')) {
      chosen = line;
      break;
    }
  }

  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  // The parser would stop at a NUL byte and call what came before the whole
  // input; such a line is no JSON.
  if (chosen.find('\0') == std::string_view::npos) {
    auto parsed = nlohmann::ordered_json::parse(chosen, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) info = std::move(parsed);
  }

  info["installed"] = true;
  auto service = info.find("service");
  bool service_on = service != info.end() && service->is_boolean() && service->get<bool>();
  if (!service_on) info["id"] = nullptr;
  return info;
}

}  // namespace shell
