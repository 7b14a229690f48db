#include <thread>

#include "files.h"
#include "os/system.h"
#include "shared_signin/folder.h"

namespace shared_signin {
namespace {

// A lock file nobody wrote for longer than this was left by a process that
// died; any taker may remove it.
constexpr std::chrono::seconds kStaleAfter{20};
constexpr std::chrono::milliseconds kRetryEvery{40};

bool is_stale(const std::string& path) {
  auto written = detail::last_write_time(path);
  if (!written) return false;
  // A last write in the future is not stale either.
  return std::chrono::system_clock::now() - *written > kStaleAfter;
}

}  // namespace

DeviceLock::DeviceLock(DeviceLock&& other) noexcept : path(std::move(other.path)), held(other.held) {
  other.held = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path = std::move(other.path);
    held = other.held;
    other.held = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

LockResult lock_device(const std::string& dir, std::chrono::milliseconds timeout) {
  if (int code = detail::make_private_dirs(dir); code != 0) {
    return LockFailure{LockFailure::Kind::Io, os::error_text(code)};
  }
  const std::string path = detail::join_path(dir, detail::kLockFile);
  const auto started = std::chrono::steady_clock::now();
  const std::string content = std::to_string(os::current_pid()) + "\n";

  for (;;) {
    int code = detail::create_new_file(path, content);
    if (code == 0) return DeviceLock{path, true};
    if (!detail::is_already_exists(code)) return LockFailure{LockFailure::Kind::Io, os::error_text(code)};

    // Retry at once after removing a stale file; a stale file that cannot be
    // removed waits like a live one, so the time-out still bounds the take.
    if (is_stale(path) && detail::remove_file(path)) continue;

    if (std::chrono::steady_clock::now() - started >= timeout) {
      return LockFailure{LockFailure::Kind::Busy, "busy"};
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held) return;
  (void)detail::remove_file(lock.path);
  lock.held = false;
}

}  // namespace shared_signin
