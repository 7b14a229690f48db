#include "pelgar/launcher.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "main/download_slots.h"
#include "main/installer_name.h"
#include "os/process.h"

namespace shell {

namespace fs = std::filesystem;

std::string_view strip_outer_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

bool names_the_maker(std::string_view path) {
  // Lower-casing by the Unicode rules changes no ASCII letter into another
  // and turns no other character into one of "moxel" (nor touches the
  // caseless Persian letters), so an ASCII lower-case copy decides the same.
  std::string lower = ascii_lower(path);
  return lower.find("moxel") != std::string::npos || lower.find("موکسل") != std::string::npos;
}

namespace {

bool same_component(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  // Windows compares names without letter case.
  return ascii_lower(a.string()) == ascii_lower(b.string());
#else
  return a == b;
#endif
}

// Whether `path` is `folder` or lies inside it, component by component (a
// trailing separator adds an empty last component, which is skipped).
bool lies_in(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;
    if (p == path.end() || !same_component(*p, *f)) return false;
    ++p;
  }
  return true;
}

}  // namespace

bool may_launch(std::string_view path) {
  fs::path given(path);
  if (!given.is_absolute()) return false;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(at, end - at);
    if (segment == "." || segment == "..") return false;
    at = end + 1;
  }
  // Both as written and with every link resolved: a link elsewhere that
  // leads into a download folder counts as that folder.
  std::error_code ec;
  fs::path normal = given.lexically_normal();
  fs::path resolved = fs::weakly_canonical(given, ec);
  for (const char* name : {kPelgarFolder, kUpdateFolder}) {
    fs::path folder = download_folder(name);
    std::error_code folder_ec;
    fs::path folder_resolved = fs::weakly_canonical(folder, folder_ec);
    for (const fs::path& candidate : {normal, ec ? normal : resolved}) {
      if (lies_in(candidate, folder.lexically_normal())) return false;
      if (!folder_ec && lies_in(candidate, folder_resolved)) return false;
    }
  }
  return true;
}

std::optional<fs::path> next_program_in_folder(fs::directory_iterator& it) {
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& entry = it->path();
    std::string name = ascii_lower(entry.filename().string());
    if (name.size() >= 4 && name.ends_with(".exe") && !name.starts_with("unins")) {
      fs::path found = entry;
      it.increment(ec);
      if (ec) it = fs::directory_iterator();
      return found;
    }
  }
  return std::nullopt;
}

os::Result<fs::path> program_to_launch(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return os::Error{kNotInstalled};
  if (status.type() != fs::file_type::directory) return path;

  fs::directory_iterator it(path, ec);
  if (ec) return os::Error{ec.message()};
  std::vector<fs::path> programs;
  while (auto program = next_program_in_folder(it)) programs.push_back(std::move(*program));
  if (programs.empty()) return os::Error{kNoProgramInFolder};
  // path::compare goes component by component, each in byte order.
  auto first = std::min_element(programs.begin(), programs.end(),
                                [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return *first;
}

frame::Result<frame::Json> moxel_pelgar_launch(frame::Invoke& invoke) {
  auto given = invoke.arg_string("path");
  if (!given) return frame::Error{given.error()};
  std::string_view path = strip_outer_quotes(*given);
  if (!names_the_maker(path) || !may_launch(path)) return frame::Error{kNotAMoxelProgram};

  auto program = program_to_launch(fs::path(path));
  if (!program) return frame::Error{program.error()};

  os::Command cmd = os::new_command("explorer.exe");
  cmd.args = {program->string()};
  if (auto started = os::spawn_detached(cmd); !started) return frame::Error{started.error()};
  return frame::Json(nullptr);
}

}  // namespace shell
