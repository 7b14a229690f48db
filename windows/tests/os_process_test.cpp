// Child processes through CreateProcessW: arguments arrive as they were
// given, the standard streams go where they are asked to, exit codes, PATH
// lookup, creation flags, detached starts and what a child inherits.
#include <gtest/gtest.h>
#include <windows.h>
// <windows.h> makes CREATE_NO_WINDOW a macro; os::CREATE_NO_WINDOW has its value.
#undef CREATE_NO_WINDOW

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "os/system.h"
#include "test_support.h"

namespace {

using win_test::helper;

os::Command child(std::vector<std::string> args) {
  os::Command c = os::new_command(helper("os_child.exe"));
  c.args = std::move(args);
  return c;
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The child's three argument lists (see os_child.cpp), each as hex lines.
std::vector<std::vector<std::string>> argv_lists(const std::string& out) {
  std::vector<std::vector<std::string>> lists(1);
  size_t begin = 0;
  while (begin < out.size()) {
    size_t end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "--") {
      lists.emplace_back();
    } else {
      lists.back().push_back(line);
    }
    begin = end + 1;
  }
  return lists;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(WindowsProcess, ArgumentsArriveUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {""},
      {"", "", ""},
      {"plain"},
      {"two words", " lead", "trail ", " "},
      {"tab\there", "\t"},
      {"\"", "say \"hi\"", "\"quoted\"", "a\"b"},
      {"trailing\\", "trailing space\\", "C:\\Program Files\\Moxel\\", "\\\\", "\\"},
      {"back\\\"quote", "two\\\\\"quotes", "end\\\\\""},
      {"C:\\path\\no\\quote"},
      {"/C", "start", "", "/wait", "C:\\Users\\A B\\setup.exe", "/S"},
      {"\xD8\xAA\xD9\x88\xD9\x84\xD9\x88\xD8\xA7\xD9\x86", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"%PATH%", "a^b", "x&y", "<>|"},
  };
  for (const auto& args : cases) {
    std::string what;
    for (const auto& a : args) what += "[" + a + "]";
    SCOPED_TRACE(what);
    std::vector<std::string> full = {"argv"};
    full.insert(full.end(), args.begin(), args.end());
    os::Command c = child(full);
    c.out = os::Stdio::Capture;
    auto r = os::run_and_capture(c);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    std::vector<std::string> expected;
    for (const auto& a : args) expected.push_back(hex(a));
    auto lists = argv_lists(r->stdout_text);
    ASSERT_EQ(lists.size(), 3u) << r->stdout_text;
    EXPECT_EQ(lists[0], expected) << "as the C runtime split them";
    EXPECT_EQ(lists[1], expected) << "as CommandLineToArgvW split them";
    EXPECT_EQ(lists[2], expected) << "as os::command_line_args gives them";
  }
}

TEST(WindowsProcess, AnInstallerRunsThroughCmdStartWait) {
  // The installers' command line: "cmd" "/C" "start" "" "/wait" <path> ...,
  // the empty title reaching cmd as a pair of double quotes and a path with
  // spaces in quotes; cmd passes the installer's exit code on.
  win_test::TempDir dir;
  CreateDirectoryW(win_test::wide(dir / "My Apps").c_str(), nullptr);
  const std::string installer = dir / "My Apps\set up.exe";
  ASSERT_TRUE(CopyFileW(win_test::wide(helper("os_child.exe")).c_str(), win_test::wide(installer).c_str(), FALSE));
  os::Command c = os::new_command("cmd");
  c.args = {"/C", "start", "", "/wait", installer, "exit", "5"};
  c.creation_flags = os::CREATE_NO_WINDOW;
  c.out = os::Stdio::Null;
  c.err = os::Stdio::Null;
  auto r = os::run_and_wait(c);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 5);
}

TEST(WindowsProcess, RefusesArgumentsTheCommandLineCannotCarry) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{std::string("a\0b", 3)}, "an argument holds a NUL character"},
      {{"\xFF"}, "an argument is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto r = os::run_and_wait(child(c.args));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(WindowsProcess, ExitCodes) {
  for (int code : {0, 1, 3, 255, 70000, -1073741819 /* 0xC0000005 */}) {
    auto r = os::run_and_wait(child({"exit", std::to_string(code)}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, code);
  }
}

TEST(WindowsProcess, CapturesBothStreamsWithoutStalling) {
  os::Command c = child({"flood", "1048576"});
  c.out = os::Stdio::Capture;
  c.err = os::Stdio::Capture;
  auto r = os::run_and_capture(c);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text, std::string(1048576, 'o'));
  EXPECT_EQ(r->stderr_text, std::string(1048576, 'e'));

  // One stream captured, the other to the null device.
  c.err = os::Stdio::Null;
  r = os::run_and_capture(c);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_text.size(), 1048576u);
  EXPECT_EQ(r->stderr_text, "");
}

TEST(WindowsProcess, NullAndCapturedInputReadAsEmpty) {
  for (os::Stdio in : {os::Stdio::Null, os::Stdio::Capture}) {
    os::Command c = child({"stdin"});
    c.in = in;
    c.out = os::Stdio::Capture;
    auto r = os::run_and_capture(c);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(trimmed(r->stdout_text), "0");
  }
}

TEST(WindowsProcess, NullOutputGoesNowhereAndInheritedOutputReachesOurs) {
  // Our own standard output is a pipe for the length of the test.
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, w));
  auto to_null = child({"out", "lost"});
  to_null.out = os::Stdio::Null;
  auto null_run = os::run_and_wait(to_null);
  auto inherit_run = os::run_and_wait(child({"out", "reached"}));
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(w);
  std::string got;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  CloseHandle(r);
  ASSERT_TRUE(null_run.ok()) << null_run.error();
  ASSERT_TRUE(inherit_run.ok()) << inherit_run.error();
  EXPECT_EQ(*null_run, 0);
  EXPECT_EQ(got, "reached");
}

TEST(WindowsProcess, AChildInheritsOnlyItsOwnStreams) {
  // An inheritable handle of ours stays out of the child.
  win_test::TempDir dir;
  std::string file = dir / "secret.txt";
  win_test::write_text(file, "x");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(win_test::wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  os::Command c = child({"handle-path", std::to_string(reinterpret_cast<uintptr_t>(h))});
  c.out = os::Stdio::Capture;
  auto r = os::run_and_capture(c);
  CloseHandle(h);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_text.find("secret.txt"), std::string::npos) << r->stdout_text;
}

TEST(WindowsProcess, NoWindowFlagGivesTheChildAConsoleOfItsOwn) {
  // Without the flag the child shares our console, or has none when we have
  // none; with it, it has a console without a window that nobody else shares.
  DWORD ours[4];
  const DWORD our_console = GetConsoleProcessList(ours, 4);
  os::Command shared = child({"consoles"});
  shared.out = os::Stdio::Capture;
  os::Command alone = shared;
  alone.creation_flags = os::CREATE_NO_WINDOW;
  auto a = os::run_and_capture(shared);
  auto b = os::run_and_capture(alone);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  if (our_console == 0) {
    EXPECT_EQ(std::stoi(a->stdout_text), 0) << "we have no console to share";
  } else {
    EXPECT_GE(std::stoi(a->stdout_text), 2) << "the child shares our console";
  }
  EXPECT_EQ(std::stoi(b->stdout_text), 1) << "the child has a console of its own";
}

TEST(WindowsProcess, LooksProgramsUpOnPathOnly) {
  win_test::TempDir dir;
  ASSERT_TRUE(CopyFileW(win_test::wide(helper("os_child.exe")).c_str(), win_test::wide(dir / "fake-tool.exe").c_str(),
                        FALSE));
  {
    win_test::ScopedEnv path("PATH", "C:\\no\\such\\folder;;\"" + dir.path() + "\";" + os::env_var("PATH").value_or(""));
    EXPECT_EQ(os::find_program("fake-tool"), dir / "fake-tool.exe");
    EXPECT_EQ(os::find_program("fake-tool.exe"), dir / "fake-tool.exe");
    os::Command c = os::new_command("fake-tool");
    c.args = {"exit", "7"};
    auto r = os::run_and_wait(c);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, 7);
    // The system's own programs are found the same way.
    auto cmd = os::find_program("cmd");
    ASSERT_TRUE(cmd.has_value());
    EXPECT_TRUE(cmd->ends_with("\\cmd.exe")) << *cmd;
  }
  // Neither the current folder nor the program's own folder is searched.
  wchar_t old_dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old_dir);
  SetCurrentDirectoryW(win_test::wide(dir.path()).c_str());
  EXPECT_EQ(os::find_program("fake-tool"), std::nullopt);
  EXPECT_EQ(os::find_program("os_child"), std::nullopt);
  // Nor through relative entries, which depend on the current folder.
  for (const char* list : {".", ".\\", "sub\\..", "C:", "\\"}) {
    SCOPED_TRACE(list);
    win_test::ScopedEnv path("PATH", list);
    EXPECT_EQ(os::find_program("fake-tool"), std::nullopt);
  }
  auto r = os::run_and_wait(os::new_command("fake-tool"));
  SetCurrentDirectoryW(old_dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), os::error_text(ERROR_FILE_NOT_FOUND));
  // A path is taken as it is.
  EXPECT_EQ(os::find_program("C:\\x\\y.exe"), "C:\\x\\y.exe");
}

TEST(WindowsProcess, StartFailuresGiveTheSystemsText) {
  win_test::TempDir dir;
  win_test::write_text(dir / "not-a-program.exe", "plain text");
  struct Case {
    std::string program;
    DWORD code;
  };
  const Case cases[] = {
      {dir / "missing.exe", ERROR_FILE_NOT_FOUND},
      {"no-such-program-anywhere", ERROR_FILE_NOT_FOUND},
      {dir / "not-a-program.exe", ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto r = os::run_and_capture(os::new_command(c.program));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), os::error_text(static_cast<int>(c.code)));
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(os::spawn_detached(os::new_command(c.program)).ok());
  }
}

TEST(WindowsProcess, DetachedChildRunsOnItsOwn) {
  win_test::TempDir dir;
  const std::string flag = dir / "done";
  os::Command c = child({"touch", flag});
  c.out = os::Stdio::Capture;  // becomes the null device
  ASSERT_TRUE(os::spawn_detached(c).ok());
  for (int i = 0; i < 200 && !win_test::exists(flag); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(win_test::exists(flag));
}

}  // namespace
