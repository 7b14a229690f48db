// The sign-in folder: where it is, the "signed-out-at" marker, the device
// lock within one process, and sign-out everywhere without a server call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>

#include <functional>

#include "os/memory_vault.h"
#include "shared_signin/folder.h"
#include "shared_signin/signout.h"
#include "shared_signin/store.h"
#include "test_support.h"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;
using signin_test::read_text;
using signin_test::ScopedEnv;
using signin_test::set_age;
using signin_test::TempDir;
using signin_test::write_text;

TEST(SigninDir, FollowsTheVariables) {
  ScopedEnv tmp("TMPDIR", "/var/tmp-for-test");
  struct Case {
    const char* what;
    std::optional<std::string> signin_dir, runtime_dir, home;
    std::string expected;
  };
  const Case cases[] = {
      {"HOME unset, no folder variables", std::nullopt, std::nullopt, std::nullopt,
       "/var/tmp-for-test/moxel-signin-84222325"},
      {"empty variables count as unset", "", "", "", "/var/tmp-for-test/moxel-signin-84222325"},
      // FNV-1a 64 of the bytes, low 32 bits, computed apart from this code.
      {"a known HOME", std::nullopt, std::nullopt, "/home/tester", "/var/tmp-for-test/moxel-signin-fcbd0b8d"},
      {"a HOME beyond ASCII", std::nullopt, "/run/user/1000", "/home/\xc3\xa4mir",
       "/run/user/1000/moxel-signin-d0bbc7fb"},
      {"a HOME that is not UTF-8", std::nullopt, "/run/user/1000", "/home/\xff",
       "/run/user/1000/moxel-signin-84222325"},
      {"the folder variable as it is", "/some/where/", "/run/user/1000", "/home/tester", "/some/where/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv a("MOXEL_SIGNIN_DIR", c.signin_dir), b("XDG_RUNTIME_DIR", c.runtime_dir), h("HOME", c.home);
    EXPECT_EQ(signin_dir(), c.expected);
  }
}

TEST(ReadSignedOutAt, ReadsADecimalSigned64BitNumber) {
  TempDir dir;
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);  // no marker
  struct Case {
    std::string text;
    std::int64_t value;
  };
  const Case cases[] = {
      {" 42 \n", 42},
      {"1700000000000\n", 1700000000000},
      {"+7", 7},
      {"-12\r\n", -12},
      {"-", 0},
      {"+", 0},
      {"", 0},
      {"+-1", 0},
      {"4 2", 0},
      {"42x", 0},
      {"0x10", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"\xc2\xa0" "42\xe3\x80\x80", 42},  // Unicode white space around it
      {"\xff" "42", 0},                   // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("marker \"" + c.text + "\"");
    write_text(dir / "signed-out-at", c.text);
    EXPECT_EQ(read_signed_out_at(dir.path()), c.value);
  }
}

TEST(ReadSignedOutAt, DoesNotFollowALinkedMarker) {
  TempDir dir;
  write_text(dir / "elsewhere", "99\n");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "signed-out-at").c_str()), 0);
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
}

// Runs `body` on a thread of its own and waits for it a bounded time; a body
// still blocked in opening the named pipe `fifo` after that is freed by
// opening the pipe's other end, and the case fails.
template <class Body>
void within_seconds(const std::string& fifo, Body body) {
  std::packaged_task<void()> task(body);
  auto done = task.get_future();
  std::thread runner(std::move(task));
  bool finished = done.wait_for(5s) == std::future_status::ready;
  if (!finished) {
    ADD_FAILURE() << "blocked on the named pipe " << fifo;
    for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
      int fd = ::open(fifo.c_str(), flags);
      if (fd >= 0) ::close(fd);
    }
  }
  runner.join();
}

TEST(ReadSignedOutAt, DoesNotWaitOnANamedPipe) {
  TempDir dir;
  const std::string fifo = dir / "signed-out-at";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::int64_t value = -1;
  within_seconds(fifo, [&] { value = read_signed_out_at(dir.path()); });
  EXPECT_EQ(value, 0);
}

// Folders that another user could have made or changed: none is used. The
// lock is refused with the reason, nothing is written into the folder, a
// marker in it reads 0, and the reason is what the log gets.
TEST(SigninFolder, RefusesAFolderThatIsNotPrivate) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir, const std::string& base)> make;
    const char* reason;  // the end of the refusal text
  };
  const Case cases[] = {
      {"writable by everybody, sticky",
       [](const std::string& dir, const std::string&) {
         std::filesystem::create_directory(dir);
         ::chmod(dir.c_str(), 01777);
       },
       " can be written by other users"},
      {"writable by the group",
       [](const std::string& dir, const std::string&) {
         std::filesystem::create_directory(dir);
         ::chmod(dir.c_str(), 0770);
       },
       " can be written by other users"},
      {"a link to a private folder",
       [](const std::string& dir, const std::string& base) {
         std::filesystem::create_directory(base + "/real");
         ::chmod((base + "/real").c_str(), 0700);
         std::filesystem::create_directory_symlink(base + "/real", dir);
       },
       " is a link, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    const std::string dir = base / "signin";
    c.make(dir, base.path());
    write_text(dir + "/signed-out-at", "99\n");

    auto lock = lock_device(dir, 0ms);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().kind, LockFailure::Kind::Io);
    EXPECT_EQ(lock.error().message, dir + c.reason);
    EXPECT_FALSE(std::filesystem::exists(dir + "/device.lock"));
    EXPECT_EQ(read_signed_out_at(dir), 0);
    EXPECT_EQ(signin_dir_problem(dir), dir + c.reason);
  }
}

TEST(SigninFolder, RefusesAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
  TempDir base;
  const std::string dir = base / "signin";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto lock = lock_device(dir, 0ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message, dir + " belongs to another user");
  EXPECT_EQ(signin_dir_problem(dir), dir + " belongs to another user");
}

TEST(SigninFolder, UsesTheUsersOwnFolders) {
  TempDir base;
  // Missing: made for the user only, then fine; one of the user's own that
  // others may read but not write is fine too.
  EXPECT_EQ(signin_dir_problem(base / "missing"), std::nullopt);
  EXPECT_TRUE(lock_device(base / "missing", 0ms).ok());
  const std::string readable = base / "readable";
  std::filesystem::create_directory(readable);
  ::chmod(readable.c_str(), 0755);
  EXPECT_EQ(signin_dir_problem(readable), std::nullopt);
  EXPECT_TRUE(lock_device(readable, 0ms).ok());
}

TEST(DeviceLock, TakesWritesPidAndReleases) {
  TempDir base;
  const std::string dir = base / "a/b/moxel-signin-test";
  auto lock = lock_device(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_TRUE(lock->held);
  EXPECT_EQ(lock->path, dir + "/device.lock");
  EXPECT_EQ(read_text(lock->path), std::to_string(::getpid()) + "\n");
  // Folders the lock creates are for the user only.
  EXPECT_EQ(signin_test::mode_of(dir), 0700u);
  EXPECT_EQ(signin_test::mode_of(base / "a"), 0700u);

  // A second taker finds it held.
  auto second = lock_device(dir, 0ms);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, LockFailure::Kind::Busy);

  release_device_lock(*lock);
  EXPECT_FALSE(lock->held);
  EXPECT_FALSE(std::filesystem::exists(dir + "/device.lock"));

  // Releasing again leaves a lock file that is no longer ours alone.
  write_text(dir + "/device.lock", "1\n");
  release_device_lock(*lock);
  EXPECT_TRUE(std::filesystem::exists(dir + "/device.lock"));
}

TEST(DeviceLock, IsReleasedOnceAtTheEndOfItsLife) {
  TempDir dir;
  {
    auto lock = lock_device(dir.path(), 0ms);
    ASSERT_TRUE(lock.ok());
    DeviceLock moved = std::move(lock).value();
    EXPECT_TRUE(moved.held);
    EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLock, TakesOverOnlyAStaleFile) {
  // With no time to wait, whatever is not taken at once is busy.
  struct Case {
    std::chrono::milliseconds age;
    bool taken;
  };
  const Case cases[] = {{21s, true}, {5s, false}, {19s, false}, {-60s, false} /* written in the future */};
  for (const auto& c : cases) {
    SCOPED_TRACE("lock file written " + std::to_string(c.age.count()) + " ms ago");
    TempDir dir;
    write_text(dir / "device.lock", "4242\n");
    ASSERT_TRUE(set_age(dir / "device.lock", c.age));
    auto lock = lock_device(dir.path(), 0ms);
    ASSERT_EQ(lock.ok(), c.taken);
    if (c.taken) {
      EXPECT_EQ(read_text(dir / "device.lock"), std::to_string(::getpid()) + "\n");
    } else {
      EXPECT_EQ(lock.error().kind, LockFailure::Kind::Busy);
      EXPECT_EQ(read_text(dir / "device.lock"), "4242\n");
    }
  }
}

TEST(DeviceLock, AFreshFileMakesTheTakerWaitItsTimeOutThenBusy) {
  TempDir dir;
  write_text(dir / "device.lock", "4242\n");
  ASSERT_TRUE(set_age(dir / "device.lock", 5s));
  auto started = std::chrono::steady_clock::now();
  auto lock = lock_device(dir.path(), 3s);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Busy);
  EXPECT_GE(waited, 3s);
}

TEST(DeviceLock, KeepsRetryingUntilTheHolderLetsGo) {
  TempDir dir;
  write_text(dir / "device.lock", "4242\n");
  ASSERT_TRUE(set_age(dir / "device.lock", 5s));
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    std::filesystem::remove(dir / "device.lock");
  });
  auto lock = lock_device(dir.path(), 3s);
  holder.join();
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(read_text(dir / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, ReportsTheSystemsTextWhenTheFolderCannotBeMade) {
  TempDir base;
  write_text(base / "file", "");
  auto lock = lock_device(base / "file/sub", 0ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Io);
  EXPECT_EQ(lock.error().message, os::error_text(ENOTDIR));
}

TEST(DeviceLock, DoesNotCreateThroughALinkedLockFile) {
  TempDir dir;
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "device.lock").c_str()), 0);
  auto lock = lock_device(dir.path(), 0ms);
  EXPECT_FALSE(lock.ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

class SignOutWithoutRecord : public ::testing::Test {
 protected:
  SignOutWithoutRecord() : use_(&vault_) {
    ctx_ = make_shared_signin(base_ / "signin");
    ctx_.http = signin_http_client("https://127.0.0.1:9", "");  // never reached without a record
  }

  std::string marker() const { return *read_text(ctx_.signin_dir + "/signed-out-at"); }

  os::MemoryVault vault_;
  os::ScopedVaultBackend use_;
  TempDir base_;
  SharedSignin ctx_;
};

TEST_F(SignOutWithoutRecord, StillWritesTheMarkerAndFreesTheLock) {
  std::int64_t before = now_ms();
  auto out = sign_out_everywhere(ctx_);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(*out);
  std::int64_t value = read_signed_out_at(ctx_.signin_dir);
  EXPECT_GE(value, before);
  EXPECT_LE(value, now_ms());
  EXPECT_EQ(marker(), std::to_string(value) + "\n");
  EXPECT_FALSE(std::filesystem::exists(ctx_.signin_dir + "/device.lock"));
  EXPECT_EQ(signin_test::mode_of(ctx_.signin_dir), 0700u);
}

TEST_F(SignOutWithoutRecord, NeverWritesAValueAtOrBelowThePreviousOne) {
  ASSERT_TRUE(sign_out_everywhere(ctx_).ok());
  std::int64_t first = read_signed_out_at(ctx_.signin_dir);
  ASSERT_TRUE(sign_out_everywhere(ctx_).ok());
  EXPECT_GE(read_signed_out_at(ctx_.signin_dir), first + 1);

  // A marker ahead of the clock (the same millisecond, or another machine's
  // clock) grows by one.
  struct Case {
    std::int64_t previous, next;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {{now_ms() + 60'000, 0}, {kMax - 1, kMax}, {kMax, kMax}};
  for (const auto& c : cases) {
    write_text(ctx_.signin_dir + "/signed-out-at", std::to_string(c.previous) + "\n");
    ASSERT_TRUE(sign_out_everywhere(ctx_).ok());
    EXPECT_EQ(read_signed_out_at(ctx_.signin_dir), c.next ? c.next : c.previous + 1);
  }
}

TEST_F(SignOutWithoutRecord, DoesNotWriteThroughALinkedMarker) {
  std::filesystem::create_directories(ctx_.signin_dir);
  write_text(base_ / "victim", "keep\n");
  ASSERT_EQ(::symlink((base_ / "victim").c_str(), (ctx_.signin_dir + "/signed-out-at").c_str()), 0);
  ASSERT_TRUE(sign_out_everywhere(ctx_).ok());
  EXPECT_EQ(read_text(base_ / "victim"), "keep\n");
}

TEST_F(SignOutWithoutRecord, ReplacesTheMarkerWholeSoReadersNeverSeeNothing) {
  // A reader polling the marker while sign-outs write it: it sees the old
  // value or a new one, never an empty or partly written text.
  ASSERT_TRUE(sign_out_everywhere(ctx_).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> empty_reads{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      if (read_signed_out_at(ctx_.signin_dir) == 0) ++empty_reads;
      ++reads;
    }
  });
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(sign_out_everywhere(ctx_).ok());
  stop = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(empty_reads, 0) << "of " << reads << " reads";
  // Nothing is left beside it but the marker.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(ctx_.signin_dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"signed-out-at"});
}

TEST_F(SignOutWithoutRecord, ReplacesANamedPipeMarkerWithoutWaitingOnIt) {
  std::filesystem::create_directories(ctx_.signin_dir);
  const std::string fifo = ctx_.signin_dir + "/signed-out-at";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::int64_t before = now_ms();
  within_seconds(fifo, [&] { EXPECT_TRUE(sign_out_everywhere(ctx_).ok()); });
  EXPECT_GE(read_signed_out_at(ctx_.signin_dir), before);
}

TEST_F(SignOutWithoutRecord, IsBusyWhileAnotherHoldsTheLock) {
  auto held = lock_device(ctx_.signin_dir, 0ms);
  ASSERT_TRUE(held.ok());
  ctx_.lock_timeout = 0ms;
  auto out = sign_out_everywhere(ctx_);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), SignOutFailure::Busy);
  EXPECT_EQ(sign_out_failure_text(out.error()), "busy");
  EXPECT_FALSE(std::filesystem::exists(ctx_.signin_dir + "/signed-out-at"));
}

TEST_F(SignOutWithoutRecord, IsNoVaultWhenTheVaultFailsAndLeavesTheMarker) {
  vault_.fail_with("no Secret Service");
  auto out = sign_out_everywhere(ctx_);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), SignOutFailure::NoVault);
  EXPECT_EQ(sign_out_failure_text(out.error()), "no-vault");
  EXPECT_FALSE(std::filesystem::exists(ctx_.signin_dir + "/signed-out-at"));
  EXPECT_FALSE(std::filesystem::exists(ctx_.signin_dir + "/device.lock"));
}

}  // namespace
}  // namespace shared_signin
