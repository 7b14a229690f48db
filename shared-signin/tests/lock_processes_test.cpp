// The device lock between real processes started at the same moment: every
// hold is recorded in an exclusive ledger, and no two holds may overlap.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using signin_test::TempDir;

constexpr int kProcesses = 8;

struct Hold {
  long long pid, begin, end;
};

// Starts the helpers, lets them go together, waits for all and checks the
// ledger: every hold recorded, none overlapping another.
void run_helpers(const std::string& dir, const std::string& ledger, const std::vector<std::string>& args) {
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    std::vector<std::string> words = {SIGNIN_LOCK_HELPER, dir, ledger};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, SIGNIN_LOCK_HELPER, nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  signin_test::write_text(ledger + "/go", "");
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not taken, 3: two holders at once, 4: lock file content";
  }

  std::vector<Hold> holds;
  std::istringstream in(signin_test::read_text(ledger + "/holds").value_or(""));
  for (Hold h{}; in >> h.pid >> h.begin >> h.end;) holds.push_back(h);
  std::size_t per_process = std::count_if(args.begin(), args.end(), [](const std::string& a) { return a != "--"; });
  if (std::find(args.begin(), args.end(), "--") != args.end()) per_process -= 2;
  EXPECT_EQ(holds.size(), kProcesses * per_process);
  std::sort(holds.begin(), holds.end(), [](const Hold& a, const Hold& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < holds.size(); ++i) {
    EXPECT_LE(holds[i - 1].end, holds[i].begin) << "process " << holds[i].pid << " took the lock while "
                                                << holds[i - 1].pid << " held it";
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/device.lock"));
}

// The sign-in folder `dir`, only the user's, holding a lock file left a
// minute ago by a process that died.
void make_stale_lock(const std::string& dir) {
  std::filesystem::create_directory(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  signin_test::write_text(dir + "/device.lock", "999999\n");
  ASSERT_TRUE(signin_test::set_age(dir + "/device.lock", 60s));
}

TEST(DeviceLockAcrossProcesses, OneTakerWinsAStaleFile) {
  // A lock file left a minute ago by a process that died: all take it over
  // at once. Repeated, since the race is at the start of each run.
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir work;
    const std::string dir = work / "signin";
    ASSERT_NO_FATAL_FAILURE(make_stale_lock(dir));
    run_helpers(dir, work.path(), {"40", "10", "10"});
    if (HasFailure()) return;
  }
}

TEST(DeviceLockAcrossProcesses, HoldsLongerThanTheStaleLimitStayExclusive) {
  // The stale limit made 1.5 s: each process holds once for 1.8 s, then a few
  // short times, starting at a stale file. A holder's file must stay fresh
  // the whole time, and no release may remove a file that is not its own.
  TempDir work;
  const std::string dir = work / "signin";
  ASSERT_NO_FATAL_FAILURE(make_stale_lock(dir));
  run_helpers(dir, work.path(), {"1800", "5", "5", "5", "--", "1500", "100"});
}

}  // namespace
