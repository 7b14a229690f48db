// The sign-in folder shared by the maker's apps: its location, the
// cross-process lock "device.lock" and the "signed-out-at" marker.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shared_signin/outcome.h"

namespace shared_signin {

// MOXEL_SIGNIN_DIR when set and not empty; else XDG_RUNTIME_DIR (when set
// and not empty) or the temporary folder, joined with "moxel-signin-" and 8
// hex digits of a hash of HOME. Not created here.
std::string signin_dir();

// Milliseconds since the Unix epoch (0 before it).
std::int64_t now_ms();

// The "signed-out-at" marker of the folder; 0 when missing, unreadable,
// not UTF-8 or not a decimal signed 64-bit number.
std::int64_t read_signed_out_at(const std::string& dir);

namespace detail {
struct LockKeeper;
}

// A taken lock. Move-only: it is released (the file deleted) by
// release_device_lock or at the end of its life, whichever comes first.
// While held, its file's last-write time is kept fresh, so however long it is
// held no other taker judges it stale.
struct DeviceLock {
  std::string path;
  bool held = false;
  std::unique_ptr<detail::LockKeeper> keeper;  // the open folder and file, and the thread keeping it fresh

  DeviceLock();
  DeviceLock(std::string path, std::unique_ptr<detail::LockKeeper> keeper);
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();
};

struct LockFailure {
  enum class Kind { Busy, Io };
  Kind kind = Kind::Busy;
  std::string message;  // the operating system's text for Io; "busy" for Busy
};

using LockResult = Outcome<DeviceLock, LockFailure>;

// Takes "device.lock" in the folder (created, for the user only, when
// missing): create-new with the process id and a line feed. A lock file last
// written more than 20 s ago is removed and the take retried at once;
// otherwise the take is retried every 40 ms until `timeout` has passed. Of
// several takers of one stale file, only one removes it. A folder that is
// not private (see signin_dir_problem) is an Io failure.
LockResult lock_device(const std::string& dir, std::chrono::milliseconds timeout);

// Deletes the file of a held lock, when it is still this lock's own file
// (not one another taker made after judging it stale), and marks the lock
// not held; an unheld lock is left alone.
void release_device_lock(DeviceLock& lock);

// Why the sign-in folder is not used, when it exists and is a link, not a
// folder, not the user's own or writable by group or others; none when it is
// fine or missing. Meant for the log: the text names the folder, no secret.
std::optional<std::string> signin_dir_problem(const std::string& dir);

}  // namespace shared_signin
