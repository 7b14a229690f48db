// The device lock between real processes started at the same moment.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

TEST(DeviceLockAcrossProcesses, NoTwoHoldersAtOnce) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 12;
  signin_test::TempDir work;
  const std::string dir = work / "signin";
  const std::string rounds = std::to_string(kRounds);
  const std::string ledger = work.path();

  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    std::vector<char*> argv = {const_cast<char*>(SIGNIN_LOCK_HELPER), const_cast<char*>(dir.c_str()),
                               const_cast<char*>(rounds.c_str()), const_cast<char*>(ledger.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, SIGNIN_LOCK_HELPER, nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not taken, 3: two holders at once, 4: lock file content";
  }
  EXPECT_EQ(signin_test::read_text(work / "count"), std::to_string(kProcesses * kRounds));
  EXPECT_FALSE(std::filesystem::exists(dir + "/device.lock"));
}

}  // namespace
