// This test program started again as a child process. The test file that
// uses it has a hook that runs before main: it sees its marker variable in
// the child's environment, does its part and ends the process. Should the
// hook not fire, the child runs no test ("--gtest_filter=-*").
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../../shared-signin/tests/test_support.h"

extern char** environ;

namespace signin_test {

// `changes` holds "NAME=value" (set) and "-NAME" (unset) items. DISPLAY and
// WAYLAND_DISPLAY are always unset: the child has no display.
inline std::vector<std::string> child_environment(std::vector<std::string> changes) {
  changes.push_back("-DISPLAY");
  changes.push_back("-WAYLAND_DISPLAY");
  auto name_of = [](const std::string& item) {
    std::string s = item[0] == '-' ? item.substr(1) : item;
    return s.substr(0, s.find('='));
  };
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string item = *e;
    bool replaced = false;
    for (const auto& c : changes) replaced = replaced || name_of(c) == name_of(item);
    if (!replaced) out.push_back(item);
  }
  for (const auto& c : changes) {
    if (c[0] != '-') out.push_back(c);
  }
  return out;
}

// Starts the child with its standard output and error in the given files;
// -1 when it could not be started.
inline pid_t start_self(const std::vector<std::string>& changes, const std::string& out_file,
                        const std::string& err_file) {
  std::vector<std::string> env = child_environment(changes);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=-*";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

struct ChildRun {
  int exit_status = -1;  // -1: did not start or did not exit normally
  std::string out, err;
};

inline ChildRun wait_child(pid_t pid, const std::string& out_file, const std::string& err_file) {
  ChildRun run;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.out = read_text(out_file).value_or("");
  run.err = read_text(err_file).value_or("");
  return run;
}

inline ChildRun run_self(const TempDir& work, const std::vector<std::string>& changes) {
  const std::string out = work / "child.out", err = work / "child.err";
  return wait_child(start_self(changes, out, err), out, err);
}

}  // namespace signin_test
