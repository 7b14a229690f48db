// The maker's installed programs, listed from the Windows Uninstall keys by
// a PowerShell script compiled in from pages/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "os/process.h"

namespace shell {

// "powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command
// <script>" without a window, its output captured.
os::Command listing_command();

// PowerShell's standard output as the answer: UTF-8 (invalid sequences
// replaced), a leading byte-order mark skipped, white space trimmed. An array
// stays an array, a lone object becomes a one-element array, anything else
// (or text that is not JSON) an empty array. Every element goes through
// fill_location_from_icon.
frame::Json parse_listing(std::string_view output);

// An entry without a location gets the folder of its icon's path: the icon
// text without double quotes at its ends, cut at the first ",".
void fill_location_from_icon(frame::Json& entry);

// The parent folder of a Windows path ("C:\a\b.exe" -> "C:\a", "C:\a" ->
// "C:\", "a.exe" -> ""); none for a root, a bare drive or an empty path.
// Both "\" and "/" separate.
std::optional<std::string> windows_parent_folder(std::string_view path);

// Blocking: runs the listing; no PowerShell gives an empty array.
frame::Json list_installed_programs();

// Page command (asynchronous, on a runtime worker): -> array of
// {key, name, version, location, icon}.
frame::Result<frame::Json> moxel_pelgar_installed(frame::Invoke& invoke);

}  // namespace shell
