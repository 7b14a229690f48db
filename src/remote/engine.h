// The maker's remote-desktop engine program: which build may drive it, where
// it is installed, running it with one switch, and reading its info output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/result.h"
#include "remote/engine_scripts.h"

namespace shell {


// Whether a panel address is the remote-desktop panel's: it contains
// "app/remote-desktop" anywhere, letter case as written.
bool is_remote_desktop_panel(std::string_view panel_url);
// The same for this build's PANEL_URL.
bool is_remote_desktop_app();

// Where the engine may be installed. Unknown roots are skipped.
struct EngineRoots {
  std::optional<std::filesystem::path> exe_dir;  // the running executable's folder
  std::optional<std::string> program_files;      // "ProgramFiles", when set
  std::optional<std::string> program_w6432;      // "ProgramW6432", when set
};

// The candidate paths, in the order they are tried: <exe_dir>/engine/
// moxelremotedesktop.exe; then for ProgramFiles, then ProgramW6432,
// <root>/MoxelRemoteDesktop/ MoxelRemoteDesktop.exe and moxelremotedesktop.exe.
std::vector<std::filesystem::path> engine_candidates(const EngineRoots& roots);
// The first candidate that is a file (a folder of that name does not count).
std::optional<std::filesystem::path> find_engine_in(const EngineRoots& roots);
// The roots of this process: its executable's folder and its environment.
EngineRoots engine_roots();
std::optional<std::filesystem::path> find_engine_exe();

// Runs the engine with one switch, without a window, stdin from the null
// device, both outputs captured, and waits. Gives its standard output as
// UTF-8 (ill-formed bytes replaced) trimmed of white space at both ends; the
// exit status and standard error are not looked at. A failed start gives the
// operating system's message.
os::Result<std::string> run_engine(const std::filesystem::path& engine, std::string_view engine_switch);

// The info object from the engine's trimmed "--moxel-info" output: the first
// line whose first non-blank character is "{" (CR before LF dropped) parsed
// as JSON, an empty object when there is no such line or it does not parse.
// `installed` becomes true; `id` becomes null unless `service` is the
// boolean true. Every other member, and the members' order, stays.
nlohmann::ordered_json engine_info_from_output(std::string_view output);


}  // namespace shell
