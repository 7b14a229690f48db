// Environment, folders, the running executable, error texts and the
// desktop identity of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/result.h"

namespace os {

// The variable's value when it is set (possibly empty), none when unset.
std::optional<std::string> env_var(const std::string& name);
void set_env_var(const std::string& name, const std::string& value);
void unset_env_var(const std::string& name);

// The user's temporary folder as the operating system reports it
// (TMPDIR, else /tmp on POSIX; GetTempPathW on Windows).
std::string temp_dir();

// Absolute path of the running executable.
Result<std::string> current_exe();

// The command line, the program path first.
std::vector<std::string> command_line_args();
void set_command_line_args(int argc, char** argv);

// The operating system's own message text for an error number
// (errno on POSIX, GetLastError codes on Windows).
std::string error_text(int code);
// The message for the calling thread's last error.
std::string last_error_text();

// The process id.
std::uint32_t current_pid();

// The primary-language part of the user's default UI language, as a Windows
// language identifier (e.g. 0x0429 for Persian, 0x0409 for English). On POSIX
// it is read from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order.
std::uint16_t user_default_ui_language();

// The Windows language identifier of a locale name such as "fa_IR.UTF-8",
// "de-AT" or "en": its language code (before "_", ".", "@" or "-") with that
// language's default sublanguage. "C", "POSIX", an empty name and languages
// outside the table give English (0x0409).
std::uint16_t windows_language_id(const std::string& locale_name);

// Puts back what a parent may have left the process with and what would
// break waiting for children: on POSIX an ignored SIGCHLD, under which the
// kernel reaps every child itself and no exit code can be read. Call it first
// in main, before any thread exists. Nothing to do on Windows.
void reset_inherited_signals();

// Gives the process its application identity, so the desktop groups its
// windows under it (Windows: the explicit application user model ID; GLib:
// the program name and application id).
void set_app_identity(const std::string& identifier);

}  // namespace os
