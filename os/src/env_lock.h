// The lock around this process's environment: held by every read and write
// of ours, and while a child is started from it.
#pragma once

#include <mutex>

namespace os::detail {

std::mutex& env_mutex();

}  // namespace os::detail
