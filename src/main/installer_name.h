// The file name kept for a downloaded installer.
#pragma once

#include <string>
#include <string_view>

#include "os/result.h"

namespace shell {

inline constexpr const char* kBadInstallerName = "bad installer name";
inline constexpr const char* kUnsupportedInstallerKind = "unsupported installer kind";

// The proposed name's last path segment with only ASCII letters, digits,
// "-", "." and "_" kept and the leading and trailing dots removed. It must be
// 1 to 128 bytes and end (in any letter case) with ".exe", ".msi",
// ".appimage" or ".deb"; the kept name keeps its letter case. A name that
// Windows reads as a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9 before the
// first dot, any letter case) is a bad installer name.
os::Result<std::string> check_installer_name(std::string_view proposed);

// ASCII lower-case copy; other bytes stay as they are.
std::string ascii_lower(std::string_view text);

bool ends_with_ascii_ci(std::string_view text, std::string_view lower_suffix);

}  // namespace shell
