#include "pelgar/installed_programs.h"

#include "page_file.h"
#include "text/utf8.h"

namespace shell {

os::Command listing_command() {
  os::Command cmd = os::new_command("powershell");
  cmd.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
              std::string(page_file_list_installed_ps1)};
  cmd.out = os::Stdio::Capture;
  cmd.err = os::Stdio::Capture;
  cmd.creation_flags = os::CREATE_NO_WINDOW;
  return cmd;
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_space(char c) { return is_json_space(c) || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Length of a drive ("C:") or UNC ("\\server\share") prefix.
std::size_t prefix_length(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return 2;
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    std::size_t i = 2;
    for (int part = 0; part < 2; ++part) {
      while (i < p.size() && !is_separator(p[i])) ++i;
      if (part == 0 && i < p.size()) ++i;
    }
    return i;
  }
  return 0;
}

}  // namespace

std::optional<std::string> windows_parent_folder(std::string_view path) {
  std::size_t base = prefix_length(path);
  if (base < path.size() && is_separator(path[base])) ++base;  // the root
  std::size_t end = path.size();
  while (end > base && is_separator(path[end - 1])) --end;
  if (end == base) return std::nullopt;  // nothing but prefix and root
  std::size_t cut = end;
  while (cut > base && !is_separator(path[cut - 1])) --cut;
  // Drop the separators between the parent and the last component.
  while (cut > base && is_separator(path[cut - 1])) --cut;
  return std::string(path.substr(0, cut));
}

void fill_location_from_icon(frame::Json& entry) {
  if (!entry.is_object()) return;
  auto location = entry.find("location");
  if (location != entry.end() && location->is_string() && !location->get_ref<const std::string&>().empty()) return;
  auto icon = entry.find("icon");
  if (icon == entry.end() || !icon->is_string()) return;

  std::string_view path = icon->get_ref<const std::string&>();
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  path = path.substr(0, path.find(','));
  if (auto parent = windows_parent_folder(path)) entry["location"] = *parent;
}

frame::Json parse_listing(std::string_view output) {
  std::string text = text::utf8_lossy(output);
  std::string_view body = text;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
  body = trim(body);

  frame::Json none = frame::Json::array();
  // The JSON reader stops quietly at a NUL byte; such output is no listing.
  if (body.find('\0') != std::string_view::npos) return none;
  frame::Json parsed = frame::Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return none;
  if (parsed.is_object()) parsed = frame::Json::array({std::move(parsed)});
  if (!parsed.is_array()) return none;
  for (frame::Json& entry : parsed) fill_location_from_icon(entry);
  return parsed;
}

frame::Json list_installed_programs() {
  auto ran = os::run_and_capture(listing_command());
  if (!ran) return frame::Json::array();
  return parse_listing(ran->stdout_text);
}

frame::Result<frame::Json> moxel_pelgar_installed(frame::Invoke&) {
  auto listing = frame::shared_runtime().spawn_blocking([] { return list_installed_programs(); });
  auto joined = frame::await_blocking(listing);
  if (!joined) return frame::Error{joined.error()};
  return std::move(*joined);
}

}  // namespace shell
