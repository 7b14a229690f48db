// What the shell hands the remote-desktop engine: its switches, the password
// rule, and the PowerShell scripts that start it elevated. Plain text work
// with no process started, so the Windows build's tests can check it too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kEngineInstallService = "--install-service";
inline constexpr std::string_view kEnginePassword = "--password";
inline constexpr std::string_view kEngineNewPassword = "--moxel-new-password";
inline constexpr std::string_view kEngineInfo = "--moxel-info";

// A password the engine may be given: at least 8 characters (code points),
// at most 128 bytes, and none of the characters that end a PowerShell
// single-quoted literal: ' " and U+2018..U+201B.
bool password_acceptable(std::string_view password);

// The text as a PowerShell single-quoted literal: quotes around it, every
// character PowerShell reads as a single quote (' and U+2018..U+201B) doubled.
std::string powershell_literal(std::string_view text);

// The engine's arguments for a new password as one command-line text:
// "--password" and the password, each written by the Windows quoting rules,
// so that the engine's command-line parser gives back exactly those two
// arguments whatever blanks, tabs or backslashes the password holds.
// Start-Process hands its argument text on as it is; an argument list would
// be joined with blanks and split again at every blank of the password.
std::string password_arguments(std::string_view password);

// The elevated scripts, with the engine path as UTF-8 (ill-formed bytes
// replaced).
std::string install_service_script(const std::filesystem::path& engine);
std::string set_password_script(const std::filesystem::path& engine, std::string_view password);

}  // namespace shell
