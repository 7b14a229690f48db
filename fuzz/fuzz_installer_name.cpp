// check_installer_name on any text: no crash, one of its two error texts, or
// a kept name that obeys every rule and is kept unchanged when checked again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/installer_name.h"

namespace {

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view proposed(reinterpret_cast<const char*>(data), size);
  auto got = shell::check_installer_name(proposed);
  if (!got.ok()) {
    if (got.error() != shell::kBadInstallerName && got.error() != shell::kUnsupportedInstallerKind) std::abort();
    return 0;
  }
  const std::string& name = *got;
  if (name.empty() || name.size() > 128 || name.front() == '.' || name.back() == '.') std::abort();
  for (char c : name) {
    if (!allowed(c)) std::abort();
  }
  const std::string lower = shell::ascii_lower(name);
  bool known = lower.ends_with(".exe") || lower.ends_with(".msi") || lower.ends_with(".appimage") ||
               lower.ends_with(".deb");
  if (!known) std::abort();
  // The kept name is a subsequence of the proposal's last segment.
  std::size_t at = 0;
  for (char c : proposed.substr(proposed.find_last_of("/\\") == std::string_view::npos
                                    ? 0
                                    : proposed.find_last_of("/\\") + 1)) {
    if (at < name.size() && c == name[at]) ++at;
  }
  if (at != name.size()) std::abort();
  auto again = shell::check_installer_name(name);
  if (!again.ok() || *again != name) std::abort();
  return 0;
}
