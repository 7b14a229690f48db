#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "os/system.h"
#include "reaper.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;

os::Command sh(const std::string& script, std::vector<std::string> args = {}) {
  auto c = os::new_command("sh");
  c.args = {"-c", script, "sh"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.out = os::Stdio::Capture;
  c.err = os::Stdio::Capture;
  return c;
}

// A fresh folder that tests write small programs into.
class TempDir : public test_support::TempDir {
 public:
  std::string write(const std::string& name, const std::string& text, fs::perms perms) const {
    std::string p = file(name);
    test_support::write_file(p, text);
    fs::permissions(p, perms, fs::perm_options::replace);
    return p;
  }
};

// Sets PATH for one test and puts it back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) : old_(os::env_var("PATH")) { os::set_env_var("PATH", value); }
  ~ScopedPath() {
    if (old_) os::set_env_var("PATH", *old_);
  }

 private:
  std::optional<std::string> old_;
};

std::set<int> open_fds() {
  std::set<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename()));
  return fds;
}

constexpr auto exec_perms = fs::perms::owner_all;
constexpr auto plain_perms = fs::perms::owner_read | fs::perms::owner_write;

TEST(FindProgram, LooksUpBareNamesOnPath) {
  TempDir a, b;
  a.write("tool", "#!/bin/sh\n", plain_perms);  // not executable: passed over
  std::string in_b = b.write("tool", "#!/bin/sh\n", exec_perms);
  fs::create_directory(a.path() + "/dir-tool");  // a folder is no program
  ScopedPath path(a.path() + ":" + b.path());

  EXPECT_EQ(os::find_program("tool"), in_b);
  EXPECT_EQ(os::find_program("dir-tool"), std::nullopt);
  EXPECT_EQ(os::find_program("no-such-tool"), std::nullopt);
  EXPECT_EQ(os::find_program(""), std::nullopt);
  // A name with a slash is taken as it is, whether or not it exists.
  EXPECT_EQ(os::find_program("./tool"), "./tool");
  EXPECT_EQ(os::find_program("/no/such/tool"), "/no/such/tool");
}

// A program planted in the folder the app was started from is never run:
// empty PATH entries (a PATH ending in ":") and relative ones are skipped.
TEST(FindProgram, SearchesOnlyAbsoluteFolders) {
  TempDir cwd, good;
  cwd.write("which", "#!/bin/sh\nexit 0\n", exec_perms);
  fs::create_directory(cwd.path() + "/bin");
  cwd.write("bin/xdg-open", "#!/bin/sh\nexit 0\n", exec_perms);
  std::string real = good.write("spd-say", "#!/bin/sh\nexit 0\n", exec_perms);
  const auto old_cwd = fs::current_path();
  fs::current_path(cwd.path());
  for (const std::string& list : {std::string(":"), good.path() + ":", ":" + good.path(), std::string("."),
                                  std::string("bin"), "./bin:" + good.path(), good.path() + "::bin"}) {
    SCOPED_TRACE("PATH=" + list);
    ScopedPath path(list);
    EXPECT_EQ(os::find_program("which"), std::nullopt);
    EXPECT_EQ(os::find_program("xdg-open"), std::nullopt);
    EXPECT_EQ(os::find_program("spd-say"), list.find(good.path()) != std::string::npos ? std::optional(real) : std::nullopt);
    auto ran = os::run_and_wait(os::new_command("which"));
    EXPECT_FALSE(ran.ok());
    if (!ran.ok()) {
      EXPECT_EQ(ran.error(), os::error_text(ENOENT));
    }
  }
  fs::current_path(old_cwd);
}

TEST(RunAndCapture, CapturesBothStreamsAndTheExitCode) {
  struct Case {
    std::string script;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", 0, "out", "err"},
      {"exit 1", 1, "", ""},
      {"printf 'a\\0b'; exit 255", 255, std::string("a\0b", 3), ""},
      {"kill -9 $$", -1, "", ""},  // killed by a signal
  };
  for (const auto& c : cases) {
    auto r = os::run_and_capture(sh(c.script));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, c.code) << c.script;
    EXPECT_EQ(r->stdout_text, c.out) << c.script;
    EXPECT_EQ(r->stderr_text, c.err) << c.script;
  }
}

TEST(RunAndCapture, LargeOutputOnBothStreamsDoesNotStall) {
  // Far more than a pipe holds, written to both streams in turns.
  auto r = os::run_and_capture(
      sh("i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789012345678901234567890123456789;"
         " echo abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw >&2; i=$((i+1)); done"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text.size(), 2000u * 71);
  EXPECT_EQ(r->stderr_text.size(), 2000u * 76);
}

TEST(RunAndCapture, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {"", "two words", "\"quoted\"", "back\\slash", "\xD8\xAA\xD9\x88", "*", "$HOME"};
  auto cmd = sh("for a in \"$@\"; do printf '[%s]' \"$a\"; done", args);
  cmd.creation_flags = os::CREATE_NO_WINDOW;  // carried, no effect here
  auto r = os::run_and_capture(cmd);
  ASSERT_TRUE(r.ok()) << r.error();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  EXPECT_EQ(r->stdout_text, expected);
}

TEST(RunAndCapture, NullAndCapturedInputGiveEndOfFile) {
  for (auto in : {os::Stdio::Null, os::Stdio::Capture}) {
    auto cmd = sh("cat; echo done");
    cmd.in = in;
    auto r = os::run_and_capture(cmd);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_text, "done\n");
  }
  // Null output goes nowhere, captured error still arrives.
  auto cmd = sh("echo gone; echo kept >&2");
  cmd.out = os::Stdio::Null;
  auto r = os::run_and_capture(cmd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_text, "");
  EXPECT_EQ(r->stderr_text, "kept\n");
}

TEST(RunAndCapture, StartFailuresGiveTheSystemText) {
  TempDir d;
  std::string not_exec = d.write("script", "#!/bin/sh\necho hi\n", plain_perms);
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"no-such-program-anywhere", "No such file or directory"},
      {d.path() + "/missing", "No such file or directory"},
      {not_exec, "Permission denied"},
      {d.path(), "Permission denied"},  // a folder
  };
  for (const auto& c : cases) {
    auto r = os::run_and_capture(os::new_command(c.program));
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.error) << c.program;
    auto w = os::run_and_wait(os::new_command(c.program));
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), c.error);
    auto s = os::spawn_detached(os::new_command(c.program));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
  }
  auto cmd = sh("true");
  cmd.args.push_back(std::string("a\0b", 3));
  auto r = os::run_and_capture(cmd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "an argument holds a NUL character");
}

TEST(RunAndWait, GivesTheExitCode) {
  auto cmd = sh("exit 7");
  cmd.out = os::Stdio::Inherit;
  cmd.err = os::Stdio::Inherit;
  auto r = os::run_and_wait(cmd);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 7);
  // Captured streams are read and dropped, so a chatty child still ends.
  auto chatty = sh("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; exit 3");
  EXPECT_EQ(*os::run_and_wait(chatty), 3);
}

// Descriptors a child sees, as listed by the child itself.
std::set<int> child_fds() {
  auto r = os::run_and_capture(sh("ls /proc/$$/fd"));
  std::set<int> fds;
  if (!r) return fds;
  size_t pos = 0;
  while (pos < r->stdout_text.size()) {
    size_t end = r->stdout_text.find('\n', pos);
    if (end == std::string::npos) end = r->stdout_text.size();
    if (end > pos) fds.insert(std::stoi(r->stdout_text.substr(pos, end - pos)));
    pos = end + 1;
  }
  return fds;
}

TEST(Processes, ChildrenGetOnlyTheStandardStreams) {
  // A descriptor left open without close-on-exec by some other code.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 57), 57);
  EXPECT_EQ(child_fds(), (std::set<int>{0, 1, 2}));
  ::close(57);
  ::close(leaked);
}

TEST(Processes, ManyThreadsAtOnce) {
  auto before = open_fds();
  // Meanwhile the environment keeps growing, which moves it in memory.
  std::atomic<bool> done{false};
  std::thread writer([&done] {
    for (int i = 0; !done; ++i) os::set_env_var("MOXEL_OS_SPAWN_RACE_" + std::to_string(i), "x");
  });
  std::vector<std::thread> threads;
  std::vector<std::string> failures(12);
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 15; ++i) {
        std::string tag = std::to_string(t) + "/" + std::to_string(i);
        auto r = os::run_and_capture(sh("printf %s \"$1\"; printf e%s \"$1\" >&2; ls /proc/self/fd | wc -l", {tag}));
        if (!r || r->stdout_text != tag + "4\n" || r->stderr_text != "e" + tag) {
          failures[t] = tag + ": " + (r ? r->stdout_text + "|" + r->stderr_text : r.error());
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  writer.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(open_fds(), before);  // nothing left open here either
}

bool is_zombie_or_gone(int pid, bool& gone) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    gone = true;
    return true;
  }
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  gone = false;
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(SpawnDetached, StartsWithoutWaitingAndLeavesNoZombie) {
  TempDir d;
  std::string pid_file = d.path() + "/pid";
  std::string release = d.path() + "/release";
  // The child waits for the test to let it go, so the call cannot have waited.
  auto cmd = os::new_command("sh");
  cmd.args = {"-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; while [ ! -e \"$1\" ]; do sleep 0.02; done", pid_file,
              release};
  cmd.out = os::Stdio::Capture;  // nobody reads a detached child: becomes null
  ASSERT_TRUE(os::spawn_detached(cmd).ok());

  int pid = 0;
  for (int i = 0; i < 500 && pid == 0; ++i) {
    std::ifstream f(pid_file);
    if (!(f >> pid)) {
      pid = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_GT(pid, 0);
  bool gone = false;
  EXPECT_FALSE(is_zombie_or_gone(pid, gone));  // still running
  std::ofstream(release) << "go";

  // Once it ends it is reaped: no zombie entry stays.
  bool zombie = true;
  for (int i = 0; i < 500; ++i) {
    zombie = is_zombie_or_gone(pid, gone);
    if (gone) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "pid " << pid << (zombie ? " is a zombie" : " still runs");
}

// While the system refuses every new thread, a detached child cannot have a
// thread to wait for it; it starts as an orphan, which is never this
// process's to reap, so it can never stay behind as our zombie.
TEST(SpawnDetached, WithoutAReaperThreadTheChildIsNeverOurZombie) {
  struct RefuseThreads {
    os::detail::ThreadStart saved = os::detail::reaper_thread_start();
    RefuseThreads() {
      os::detail::reaper_thread_start() = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
        return EAGAIN;
      };
    }
    ~RefuseThreads() { os::detail::reaper_thread_start() = saved; }
  } refuse;
  TempDir d;
  std::string report = d.path() + "/report";
  std::string release = d.path() + "/release";
  const int stray = ::open("/dev/null", O_RDONLY);  // inheritable, but no child's business
  // It ends when let go, or once its report is gone with the test's folder.
  auto cmd = os::new_command("sh");
  cmd.args = {"-c",
              "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); s=closed;"
              " if [ -e /proc/$$/fd/$2 ]; then s=open; fi;"
              " printf '%s\\n' $$ \"$i\" \"$o\" $s > \"$0.tmp\"; mv \"$0.tmp\" \"$0\";"
              " while [ ! -e \"$1\" ] && [ -e \"$0\" ]; do sleep 0.02; done",
              report, release, std::to_string(stray)};
  cmd.in = os::Stdio::Null;
  cmd.out = os::Stdio::Capture;  // becomes null
  cmd.err = os::Stdio::Null;     // the test's output is not held open by it
  auto started = os::spawn_detached(cmd);
  ::close(stray);
  ASSERT_TRUE(started.ok()) << started.error();

  std::vector<std::string> lines;
  for (int i = 0; i < 500 && lines.empty(); ++i) {
    std::ifstream f(report);
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    if (lines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(lines.size(), 4u);
  const pid_t pid = std::stoi(lines[0]);
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the child is ours to reap";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(lines[1], "/dev/null");
  EXPECT_EQ(lines[2], "/dev/null");
  EXPECT_EQ(lines[3], "closed") << "the child got a descriptor besides its standard streams";
  std::ofstream(release) << "go";

  // Start failures still give the system's text.
  std::string plain = d.write("plain", "#!/bin/sh\n", plain_perms);
  auto refused = os::spawn_detached(os::new_command(plain));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), os::error_text(EACCES));
  auto missing = os::spawn_detached(os::new_command("no-such-program-anywhere"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os::error_text(ENOENT));
}

TEST(WindowsQuoting, FollowsTheRuntimeParser) {
  struct Case {
    std::string arg, quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},            // backslash before a quote: doubled, quote escaped
      {"C:\\path\\", "C:\\path\\"},        // trailing backslashes stay single when not quoting
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // and are doubled when quoting
      {"a\\\\b", "a\\\\b"},                // backslashes not before a quote stay
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"/C", "/C"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::quote_windows_arg(c.arg), c.quoted) << c.arg;

  EXPECT_EQ(os::windows_command_line("cmd", {"/C", "start", "", "/wait", "C:\\Temp\\moxel setup.exe", "/S"}),
            "cmd /C start \"\" /wait \"C:\\Temp\\moxel setup.exe\" /S");
  EXPECT_EQ(os::windows_command_line("C:\\Program Files\\x\\x.exe", {}), "\"C:\\Program Files\\x\\x.exe\"");
}

}  // namespace
