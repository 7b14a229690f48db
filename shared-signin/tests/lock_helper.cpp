// Helper program for the cross-process lock test:
//   signin_lock_helper <signin-dir> <rounds> <ledger-dir>
// Takes and releases the device lock <rounds> times. While holding it, it
// marks the ledger as occupied (failing if someone else already did), checks
// that the lock file holds its pid, and bumps a counter by read-sleep-write,
// which loses updates when two holders overlap.
// Exit: 0 fine, 2 lock not taken, 3 overlap seen, 4 wrong lock content.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shared_signin/folder.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::string dir = argv[1];
  const int rounds = std::atoi(argv[2]);
  const std::string ledger = argv[3];
  const std::string inside = ledger + "/inside";
  const std::string counter = ledger + "/count";

  for (int i = 0; i < rounds; ++i) {
    auto lock = shared_signin::lock_device(dir, std::chrono::seconds(60));
    if (!lock.ok()) return 2;

    int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 3;
    ::close(fd);
    if (read_all(lock->path) != std::to_string(::getpid()) + "\n") return 4;

    long count = std::atol(read_all(counter).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ofstream(counter, std::ios::trunc) << (count + 1);

    ::unlink(inside.c_str());
    shared_signin::release_device_lock(*lock);
  }
  return 0;
}
