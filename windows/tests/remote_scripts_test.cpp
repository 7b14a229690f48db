// The remote-desktop engine's new password reaches it as one argument: the
// argument text the shell hands Start-Process, split back by
// CommandLineToArgvW as the engine's start-up code splits its command line.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
// <windows.h> makes CREATE_NO_WINDOW a macro; os::CREATE_NO_WINDOW has its value.
#undef CREATE_NO_WINDOW

#include <string>
#include <vector>

#include "os/process.h"
#include "remote/engine_scripts.h"
#include "test_support.h"

namespace {

std::string narrow(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::vector<std::string> split(const std::string& command_line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(win_test::wide(command_line).c_str(), &n);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

// Passwords the rule lets through, with what would break a naive join:
// blanks, tabs, switches, backslashes before a blank or at the end.
const std::vector<std::string> kPasswords = {
    "12345678",
    "my secret pass",
    "x1234567 --install-service",
    "  lead and trail  ",
    "tab\there\tand\tthere",
    "back\\slash\\",
    "ends in \\ and \\",
    "\\\\server\\share two",
    "two\\\\ blanks\\\\\\ x",
    "$x `y` %PATH% ^& | < >",
    "\xD8\xB1\xD9\x85\xD8\xB2 \xD8\xB9\xD8\xA8\xD9\x88\xD8\xB1",
};

const std::string kEngine = "C:\\Program Files\\MoxelRemoteDesktop\\MoxelRemoteDesktop.exe";

TEST(EnginePassword, TheArgumentTextSplitsIntoTheSwitchAndThePassword) {
  for (const std::string& password : kPasswords) {
    ASSERT_TRUE(shell::password_acceptable(password)) << password;
    EXPECT_EQ(split("engine.exe " + shell::password_arguments(password)),
              (std::vector<std::string>{"engine.exe", "--password", password}))
        << password;
  }
}

// The whole road: PowerShell's command line gives back the script, and the
// script's -ArgumentList literal gives back the engine's two arguments.
TEST(EnginePassword, ThroughPowerShellsCommandLineAndItsLiteral) {
  for (const std::string& password : kPasswords) {
    const std::string script = shell::set_password_script(kEngine, password);
    auto powershell = split(os::windows_command_line(
        "powershell", {"-NoProfile", "-NonInteractive", "-Command", script}));
    ASSERT_EQ(powershell.size(), 5u) << password;
    EXPECT_EQ(powershell[4], script) << password;

    const std::string open = " -ArgumentList '", close = "' -Verb RunAs";
    std::size_t from = script.find(open), to = script.rfind(close);
    ASSERT_NE(from, std::string::npos) << script;
    ASSERT_NE(to, std::string::npos) << script;
    std::string literal = script.substr(from + open.size(), to - from - open.size());
    // A PowerShell single-quoted literal: '' stands for '.
    for (std::size_t at = literal.find("''"); at != std::string::npos; at = literal.find("''", at + 1)) {
      literal.erase(at, 1);
    }
    EXPECT_EQ(split("\"" + kEngine + "\" " + literal),
              (std::vector<std::string>{kEngine, "--password", password}))
        << password;
  }
}

}  // namespace
