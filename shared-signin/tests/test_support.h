// Helpers shared by the sign-in library's tests.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "os/system.h"
#include "test_support/env.h"
#include "test_support/files.h"

namespace signin_test {

using test_support::ScopedEnv;
using test_support::TempDir;

inline void write_text(const std::string& path, const std::string& text) { test_support::write_file(path, text); }
inline std::optional<std::string> read_text(const std::string& path) { return test_support::read_text(path); }

// Sets the file's last-write time to `age` before now (negative: the future).
inline bool set_age(const std::string& path, std::chrono::milliseconds age) {
  auto when = std::chrono::system_clock::now() - age;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  struct timeval times[2];
  for (auto& t : times) {
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
  }
  return ::utimes(path.c_str(), times) == 0;
}

inline unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace signin_test
