// Helper program for the lock tests across processes:
//   signin_lock_helper rounds <signin-dir> <rounds> <ledger-dir>
//     takes and releases the device lock <rounds> times. While holding it,
//     it marks the ledger as occupied (failing if someone else already did),
//     checks that the lock file holds its pid, and bumps a counter by
//     read-sleep-write, which loses updates when two holders overlap.
//   signin_lock_helper try <signin-dir>
//     one take without waiting, released at once.
//   signin_lock_helper abandon <signin-dir>
//     takes the lock and ends the process without releasing it, as a
//     process that dies would.
// Exit: 0 fine, 2 lock not taken, 3 overlap seen, 4 wrong lock content,
// 5 busy, 6 I/O error (its text on standard error), 64 bad usage.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shared_signin/folder.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int rounds(const std::string& dir, int count, const std::string& ledger) {
  const std::string inside = ledger + "\\inside";
  const std::string counter = ledger + "\\count";
  const std::string own = std::to_string(GetCurrentProcessId()) + "\n";
  for (int i = 0; i < count; ++i) {
    auto lock = shared_signin::lock_device(dir, std::chrono::seconds(60));
    if (!lock.ok()) {
      std::fprintf(stderr, "%s\n", lock.error().message.c_str());
      return 2;
    }
    HANDLE mark = CreateFileA(inside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE) return 3;
    CloseHandle(mark);
    if (read_all(lock->path) != own) return 4;

    long value = std::atol(read_all(counter).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ofstream(counter, std::ios::binary | std::ios::trunc) << (value + 1);

    DeleteFileA(inside.c_str());
    shared_signin::release_device_lock(*lock);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  if (mode == "rounds" && argc == 5) return rounds(dir, std::atoi(argv[3]), argv[4]);
  if (mode == "try" || mode == "abandon") {
    auto lock = shared_signin::lock_device(dir, std::chrono::milliseconds(0));
    if (!lock.ok()) {
      if (lock.error().kind == shared_signin::LockFailure::Kind::Busy) return 5;
      std::fprintf(stderr, "%s\n", lock.error().message.c_str());
      return 6;
    }
    if (mode == "abandon") ExitProcess(0);  // no destructor runs: the file stays
    return 0;
  }
  return 64;
}
