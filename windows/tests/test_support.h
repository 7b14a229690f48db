// Helpers shared by the Windows test programs.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "os/system.h"

namespace win_test {

// A program built beside the running test program ("os_child.exe", ...).
inline std::string helper(const std::string& name) {
  auto self = os::current_exe();
  if (!self) return name;
  return self->substr(0, self->find_last_of('\\') + 1) + name;
}

inline std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A fresh folder in the temporary folder, removed with everything in it at
// the end of the scope.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string candidate = os::temp_dir() + "moxel-win-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(counter++);
      std::error_code ec;
      if (std::filesystem::create_directory(fs_path(candidate), ec)) path_ = candidate;
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(fs_path(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Sets (or, with none, unsets) a variable for the scope, then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(os::env_var(name_)) {
    if (value) {
      os::set_env_var(name_, *value);
    } else {
      os::unset_env_var(name_);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      os::set_env_var(name_, *old_);
    } else {
      os::unset_env_var(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(fs_path(path), std::ios::binary | std::ios::trunc) << text;
}

inline std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(fs_path(path), ec);
}

}  // namespace win_test
