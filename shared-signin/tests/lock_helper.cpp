// Helper program for the cross-process lock test:
//   signin_lock_helper <signin-dir> <ledger-dir> <hold-ms>... [-- <stale-ms> <keep-fresh-ms>]
// Waits until <ledger-dir>/go exists, then takes and releases the device
// lock once per <hold-ms>, holding it that long each time. While it holds the
// lock it occupies the ledger: <ledger-dir>/inside is created exclusively
// (which fails when another holder is inside) and removed at the end, and the
// hold's pid, start and end (monotonic, nanoseconds) are appended to
// <ledger-dir>/holds. It also checks that the lock file holds its pid.
// Exit: 0 fine, 2 lock not taken, 3 another holder inside, 4 wrong lock
// content, 64 usage.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../src/net/lock_timing.h"
#include "shared_signin/folder.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  const std::string dir = argv[1];
  const std::string ledger = argv[2];
  std::vector<int> holds;
  int i = 3;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) holds.push_back(std::atoi(argv[i]));
  if (i < argc) {
    if (argc - i != 3) return 64;
    shared_signin::detail::set_lock_timing({std::chrono::milliseconds(std::atoi(argv[i + 1])),
                                            std::chrono::milliseconds(std::atoi(argv[i + 2]))});
  }
  const std::string inside = ledger + "/inside";
  const std::string go = ledger + "/go";
  while (::access(go.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  for (int hold : holds) {
    auto lock = shared_signin::lock_device(dir, std::chrono::seconds(120));
    if (!lock.ok()) return 2;
    const long long begin = now_ns();
    int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 3;
    ::close(fd);
    if (read_all(lock->path) != std::to_string(::getpid()) + "\n") return 4;

    std::this_thread::sleep_for(std::chrono::milliseconds(hold));

    ::unlink(inside.c_str());
    const long long end = now_ns();
    std::string line = std::to_string(::getpid()) + " " + std::to_string(begin) + " " + std::to_string(end) + "\n";
    int log = ::open((ledger + "/holds").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      (void)!::write(log, line.data(), line.size());
      ::close(log);
    }
    shared_signin::release_device_lock(*lock);
  }
  return 0;
}
