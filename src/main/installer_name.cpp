#include "main/installer_name.h"

#include <array>

namespace shell {

namespace {

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::array<std::string_view, 4> kInstallerSuffixes = {".exe", ".msi", ".appimage", ".deb"};

bool is_kept_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Names Windows opens as a device: CON, PRN, AUX, NUL, COM0-COM9 and
// LPT0-LPT9 before the first dot, in any letter case, whatever follows.
bool is_windows_device_name(std::string_view name) {
  std::string base = ascii_lower(name.substr(0, name.find('.')));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' &&
         base[3] <= '9';
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  return ascii_lower(text.substr(text.size() - lower_suffix.size())) == lower_suffix;
}

os::Result<std::string> check_installer_name(std::string_view proposed) {
  std::size_t cut = proposed.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? proposed : proposed.substr(cut + 1);

  std::string name;
  name.reserve(last.size());
  for (char c : last) {
    if (is_kept_char(c)) name.push_back(c);
  }
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    name.clear();
  } else {
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
  }
  if (name.empty() || name.size() > kMaxNameBytes || is_windows_device_name(name)) {
    return os::Error{kBadInstallerName};
  }

  for (std::string_view suffix : kInstallerSuffixes) {
    if (ends_with_ascii_ci(name, suffix)) return name;
  }
  return os::Error{kUnsupportedInstallerKind};
}

}  // namespace shell
