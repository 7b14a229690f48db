// The lock's timings, which the cross-process tests shorten so that holds
// longer than the stale limit take a second rather than half a minute.
#pragma once

#include <chrono>

namespace shared_signin::detail {

struct LockTiming {
  // A lock file nobody wrote for longer than this was left by a process that
  // died; any taker may remove it. Other apps keep to the same limit.
  std::chrono::milliseconds stale_after{20000};
  // How often a holder rewrites its lock file's time, so that a live lock
  // never looks stale however long it is held.
  std::chrono::milliseconds keep_fresh_every{4000};
};

LockTiming lock_timing();
void set_lock_timing(LockTiming timing);

}  // namespace shared_signin::detail
