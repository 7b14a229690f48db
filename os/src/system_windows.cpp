// Environment, folders, the running executable, error texts and the
// desktop identity on Windows.
//
// The environment is the process's own block (GetEnvironmentVariableW and
// friends), the one children inherit; the C runtime's copy is not used.
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "env_lock.h"
#include "os/system.h"
#include "wide_windows.h"

namespace os {

namespace detail {

std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace detail

using detail::env_mutex;

namespace {

std::mutex& args_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& stored_args() {
  static std::vector<std::string> args;
  return args;
}
bool& args_set() {
  static bool set = false;
  return set;
}

// A variable name the API can take: UTF-8, no NUL, no "=" after the first
// character (names such as "=C:" exist and are read like any other).
std::optional<std::wstring> variable_name(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  if (name.find('=', 1) != std::string::npos) return std::nullopt;
  auto wide = win::to_wide(name);
  if (!wide) return std::nullopt;
  return std::move(*wide);
}

std::vector<std::string> wide_command_line_args() {
  std::vector<std::string> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 0; i < argc; ++i) args.push_back(win::from_wide(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace

std::optional<std::string> env_var(const std::string& name) {
  auto wide_name = variable_name(name);
  if (!wide_name) return std::nullopt;
  std::lock_guard lock(env_mutex());
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // 0 is both "unset" and "set to the empty text".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::from_wide(value);
    }
    value.resize(n);  // n counts the terminating zero here
  }
}

void set_env_var(const std::string& name, const std::string& value) {
  auto wide_name = variable_name(name);
  if (!wide_name || value.find('\0') != std::string::npos) return;
  auto wide_value = win::to_wide(value);
  if (!wide_value) return;
  std::lock_guard lock(env_mutex());
  SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str());
}

void unset_env_var(const std::string& name) {
  auto wide_name = variable_name(name);
  if (!wide_name) return;
  std::lock_guard lock(env_mutex());
  SetEnvironmentVariableW(wide_name->c_str(), nullptr);
}

std::string temp_dir() {
  // As the system reports it, with its closing backslash.
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp\\";
  return win::from_wide(std::wstring_view(buf, n));
}

Result<std::string> current_exe() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return error(last_error_text());
    // A full buffer means the path was cut.
    if (n < buf.size()) {
      buf.resize(n);
      return win::from_wide(buf);
    }
    if (buf.size() >= 32768) return error(error_text(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> command_line_args() {
  {
    std::lock_guard lock(args_mutex());
    if (args_set()) return stored_args();
  }
  return wide_command_line_args();
}

void set_command_line_args(int argc, char** argv) {
  // The C runtime's own narrow argv is a copy of the command line in the
  // ANSI code page, which loses what that page cannot write. Handed that
  // one, the exact wide command line is kept instead.
  if (argv == __argv) {
    std::lock_guard lock(args_mutex());
    args_set() = false;
    return;
  }
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
  std::lock_guard lock(args_mutex());
  stored_args() = std::move(args);
  args_set() = true;
}

std::string error_text(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  if (n == 0 || !buf) {
    if (buf) LocalFree(buf);
    return "Unknown error " + std::to_string(code);
  }
  std::wstring text(buf, n);
  LocalFree(buf);
  // System messages end in a full stop and a line break.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return win::from_wide(text);
}

std::string last_error_text() { return error_text(static_cast<int>(GetLastError())); }

std::uint32_t current_pid() { return GetCurrentProcessId(); }

std::uint16_t user_default_ui_language() { return GetUserDefaultUILanguage(); }

void set_app_identity(const std::string& identifier) {
  auto wide = win::to_wide(identifier);
  if (!wide || wide->find(L'\0') != std::wstring::npos) return;
  // The result is not examined: without an identity the windows still open.
  (void)SetCurrentProcessExplicitAppUserModelID(wide->c_str());
}

void reset_inherited_signals() {}

}  // namespace os
