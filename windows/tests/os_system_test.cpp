// Environment, temporary folder, the running executable, the command line,
// error texts and the application user model ID on Windows.
#include <gtest/gtest.h>
#include <windows.h>
// <windows.h> makes CREATE_NO_WINDOW a macro; os::CREATE_NO_WINDOW has its value.
#undef CREATE_NO_WINDOW
#include <shobjidl.h>

#include <string>

#include "os/process.h"
#include "os/system.h"
#include "test_support.h"

namespace {

using win_test::helper;
using win_test::ScopedEnv;

std::string child_says(std::vector<std::string> args) {
  os::Command c = os::new_command(helper("os_child.exe"));
  c.args = std::move(args);
  c.out = os::Stdio::Capture;
  auto r = os::run_and_capture(c);
  if (!r) return "start failed: " + r.error();
  std::string s = r->stdout_text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(WindowsEnvironment, SetReadUnsetAndSeenByChildren) {
  const std::string name = "MOXEL_WIN_TEST_VAR";
  ScopedEnv clean(name, std::nullopt);
  EXPECT_EQ(os::env_var(name), std::nullopt);
  EXPECT_EQ(child_says({"env", name}), "(unset)");

  // Set to the empty text is not unset.
  os::set_env_var(name, "");
  EXPECT_EQ(os::env_var(name), std::optional<std::string>(""));

  const std::string value = "caf\xC3\xA9 \xD8\xAA\xD9\x88 \xF0\x9F\x98\x80 " + std::string(300, 'x');
  os::set_env_var(name, value);
  EXPECT_EQ(os::env_var(name), value);
  EXPECT_EQ(child_says({"env", name}), value);
  // Names are not case-sensitive on Windows.
  EXPECT_EQ(os::env_var("moxel_win_test_var"), value);

  os::unset_env_var(name);
  EXPECT_EQ(os::env_var(name), std::nullopt);
  EXPECT_EQ(child_says({"env", name}), "(unset)");

  // Names the system cannot take change nothing.
  os::set_env_var("", "x");
  os::set_env_var("A=B", "x");
  EXPECT_EQ(os::env_var("A"), std::nullopt);
  os::set_env_var(name, std::string("a\0b", 3));
  EXPECT_EQ(os::env_var(name), std::nullopt);
}

TEST(WindowsEnvironment, AValueThatIsNotUnicodeSurvivesARoundTrip) {
  const std::wstring name = L"MOXEL_WIN_TEST_LONE";
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), lone));
  auto read = os::env_var("MOXEL_WIN_TEST_LONE");
  ASSERT_TRUE(read.has_value());
  // Not valid UTF-8, so callers that need Unicode see that it is not.
  EXPECT_EQ(*read, std::string("a\xED\xA0\x80" "b"));
  os::set_env_var("MOXEL_WIN_TEST_LONE2", *read);
  wchar_t back[8] = {};
  EXPECT_EQ(GetEnvironmentVariableW(L"MOXEL_WIN_TEST_LONE2", back, 8), 3u);
  EXPECT_EQ(std::wstring(back), std::wstring(lone));
  SetEnvironmentVariableW(name.c_str(), nullptr);
  SetEnvironmentVariableW(L"MOXEL_WIN_TEST_LONE2", nullptr);
}

TEST(WindowsSystem, TempDirIsWhatTheSystemReportsNow) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  ASSERT_GT(n, 0u);
  std::string reported = os::temp_dir();
  EXPECT_EQ(win_test::wide(reported), std::wstring(buf, n));
  EXPECT_EQ(reported.back(), '\\');

  // Read afresh: the system takes TMP first.
  win_test::TempDir dir;
  ScopedEnv tmp("TMP", dir.path());
  EXPECT_EQ(os::temp_dir(), dir.path() + "\\");
}

TEST(WindowsSystem, CurrentExeIsThisProgram) {
  auto exe = os::current_exe();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_TRUE(exe->ends_with("\\os_test.exe")) << *exe;
  EXPECT_EQ(exe->substr(1, 2), ":\\") << *exe;
  EXPECT_TRUE(win_test::exists(*exe));
}

TEST(WindowsSystem, CommandLineArgsAreTheWideCommandLine) {
  // A child sees the exact text of its arguments, beyond the ANSI code page
  // too (os_child's "argv" mode, third list).
  auto out = child_says({"argv", "\xD8\xAA\xD9\x88\xD9\x84", "a b"});
  size_t third = out.rfind("--");
  ASSERT_NE(third, std::string::npos) << out;
  EXPECT_NE(out.find("d8aad988d984", third), std::string::npos) << out;

  auto before = os::command_line_args();
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(before[0].ends_with("os_test.exe")) << before[0];

  // Explicit arguments are kept as given ...
  char a0[] = "C:\\Moxel\\tolvane.exe", a1[] = "https://app.example/x y", a2[] = "";
  char* argv[] = {a0, a1, a2, nullptr};
  os::set_command_line_args(3, argv);
  EXPECT_EQ(os::command_line_args(), (std::vector<std::string>{a0, a1, a2}));
  // ... but the C runtime's own ANSI copy gives way to the wide command line.
  os::set_command_line_args(__argc, __argv);
  EXPECT_EQ(os::command_line_args(), before);
}

TEST(WindowsSystem, ErrorTextsAreTheSystemsMessages) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS, ERROR_NOT_FOUND}) {
    SCOPED_TRACE(code);
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 512,
                             nullptr);
    ASSERT_GT(n, 0u);
    std::string text = os::error_text(code);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_EQ(win_test::wide(text), std::wstring(buf, n).substr(0, win_test::wide(text).size()));
  }
  EXPECT_EQ(os::error_text(0x2345678), "Unknown error " + std::to_string(0x2345678));
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(os::last_error_text(), os::error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(os::current_pid(), GetCurrentProcessId());
}

TEST(WindowsSystem, AppIdentityIsTheExplicitAppUserModelId) {
  os::set_app_identity("io.moxel.desktop.tolvane");
  PWSTR id = nullptr;
  HRESULT hr = GetCurrentProcessExplicitAppUserModelID(&id);
  if (hr == E_NOTIMPL) GTEST_SKIP() << "this system cannot read the identity back";
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(std::wstring(id), L"io.moxel.desktop.tolvane");
  CoTaskMemFree(id);
}

}  // namespace
