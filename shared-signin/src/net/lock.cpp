#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "files.h"
#include "lock_timing.h"
#include "os/system.h"
#include "shared_signin/folder.h"

namespace shared_signin {

namespace detail {

namespace {

std::atomic<std::chrono::milliseconds::rep> stale_after_ms{LockTiming{}.stale_after.count()};
std::atomic<std::chrono::milliseconds::rep> keep_fresh_ms{LockTiming{}.keep_fresh_every.count()};

}  // namespace

LockTiming lock_timing() {
  return LockTiming{std::chrono::milliseconds(stale_after_ms.load()), std::chrono::milliseconds(keep_fresh_ms.load())};
}

void set_lock_timing(LockTiming timing) {
  stale_after_ms.store(timing.stale_after.count());
  keep_fresh_ms.store(timing.keep_fresh_every.count());
}

// What a held lock keeps: the folder it was taken in, its own open lock file,
// and the thread that rewrites the file's time until the lock is released.
struct LockKeeper {
  PrivateDir dir;
  HeldFile file;
  std::mutex m;
  std::condition_variable cv;
  bool stopping = false;
  std::thread thread;

  void keep_fresh() {
    std::unique_lock lock(m);
    while (!cv.wait_for(lock, lock_timing().keep_fresh_every, [this] { return stopping; })) (void)touch(file);
  }

  void stop() {
    {
      std::lock_guard lock(m);
      stopping = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace detail

namespace {

constexpr std::chrono::milliseconds kRetryEvery{40};
// The guard is held for a few system calls at a time; a taker that finds it
// taken tries again soon.
constexpr std::chrono::milliseconds kGuardRetryEvery{2};
// How long a release waits for the guard before it removes its own file
// without it.
constexpr std::chrono::milliseconds kReleaseGuardWait{1000};

bool is_stale(std::chrono::system_clock::time_point written) {
  // A last write in the future is not stale either.
  return std::chrono::system_clock::now() - written > detail::lock_timing().stale_after;
}

}  // namespace

DeviceLock::DeviceLock() = default;

DeviceLock::DeviceLock(std::string path, std::unique_ptr<detail::LockKeeper> keeper)
    : path(std::move(path)), held(keeper != nullptr), keeper(std::move(keeper)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path(std::move(other.path)), held(other.held), keeper(std::move(other.keeper)) {
  other.held = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path = std::move(other.path);
    held = other.held;
    keeper = std::move(other.keeper);
    other.held = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

LockResult lock_device(const std::string& dir, std::chrono::milliseconds timeout) {
  detail::DirFailure why;
  auto folder = detail::open_private_dir(dir, true, &why);
  if (!folder) return LockFailure{LockFailure::Kind::Io, why.reason};
  const auto started = std::chrono::steady_clock::now();
  const std::string content = std::to_string(os::current_pid()) + "\n";

  for (;;) {
    std::chrono::milliseconds wait = kGuardRetryEvery;
    if (detail::try_guard(*folder)) {
      detail::HeldFile file;
      int code = detail::create_new_file(*folder, detail::kLockFile, content, &file);
      bool freed = code != 0 && detail::is_already_exists(code) &&
                   detail::remove_if_stale(*folder, detail::kLockFile, is_stale);
      detail::release_guard(*folder);

      if (code == 0) {
        auto keeper = std::make_unique<detail::LockKeeper>();
        keeper->dir = std::move(*folder);
        keeper->file = std::move(file);
        try {
          keeper->thread = std::thread([k = keeper.get()] { k->keep_fresh(); });
        } catch (const std::system_error& e) {
          // Without its keeper the lock would look stale while held.
          (void)detail::remove_if_same(keeper->dir, detail::kLockFile, keeper->file);
          return LockFailure{LockFailure::Kind::Io, e.what()};
        }
        return DeviceLock{detail::join_path(dir, detail::kLockFile), std::move(keeper)};
      }
      if (!detail::is_already_exists(code)) return LockFailure{LockFailure::Kind::Io, os::error_text(code)};
      // A stale file is gone: try again at once. One that cannot be removed
      // waits like a live one, so the time-out still bounds the take.
      if (freed) continue;
      wait = kRetryEvery;
    }
    if (std::chrono::steady_clock::now() - started >= timeout) {
      return LockFailure{LockFailure::Kind::Busy, "busy"};
    }
    std::this_thread::sleep_for(wait);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held) return;
  lock.held = false;
  if (!lock.keeper) return;
  detail::LockKeeper& k = *lock.keeper;
  k.stop();
  const auto until = std::chrono::steady_clock::now() + kReleaseGuardWait;
  bool guarded = detail::try_guard(k.dir);
  while (!guarded && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kGuardRetryEvery);
    guarded = detail::try_guard(k.dir);
  }
  (void)detail::remove_if_same(k.dir, detail::kLockFile, k.file);
  if (guarded) detail::release_guard(k.dir);
  lock.keeper.reset();
}

std::optional<std::string> signin_dir_problem(const std::string& dir) {
  detail::DirFailure why;
  if (detail::open_private_dir(dir, false, &why) || detail::is_missing(why.code)) return std::nullopt;
  return why.reason;
}

}  // namespace shared_signin
