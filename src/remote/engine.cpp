#include "remote/engine.h"

#include <cstdint>
#include <system_error>

#include "main/lossy_text.h"
#include "moxel/settings.h"
#include "os/process.h"
#include "os/system.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRemoteDesktopPath = "app/remote-desktop";
constexpr std::string_view kEngineFolder = "MoxelRemoteDesktop";
constexpr std::string_view kEngineFileMixed = "MoxelRemoteDesktop.exe";
constexpr std::string_view kEngineFileLower = "moxelremotedesktop.exe";

// The code point of the well-formed UTF-8 sequence at text[i] and its length.
// The text is UTF-8 already (utf8_lossy, or JSON); a stray byte would read
// as one U+FFFD, so scanning always moves on.
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t c = b(i);
  length = 1;
  std::size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c < 0x80) return c;
  constexpr char32_t kStray = 0xFFFD;
  if (need == 0 || i + need >= text.size()) return kStray;
  char32_t cp = need == 1 ? (c & 0x1F) : need == 2 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k <= need; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return kStray;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  length = need + 1;
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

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
  auto output = os::run_and_capture(cmd);
  if (!output) return std::move(output).take_error();
  return std::string(trim_white_space(utf8_lossy(output->stdout_text)));
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    if (!is_white_space(code_point_at(text, i, length))) break;
    i += length;
  }
  return text.substr(i);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  // From the end: step back over continuation bytes to each sequence's start.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t length = 1;
    char32_t cp = code_point_at(text, start, length);
    if (start + length != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

nlohmann::ordered_json engine_info_from_output(std::string_view output) {
  std::string_view chosen = "{}";
  std::string_view rest = output;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_white_space_start(line).starts_with('{')) {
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
