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
#include "test_support/env.h"
#include "test_support/files.h"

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

using test_support::fs_path;
using test_support::ScopedEnv;
using test_support::TempDir;

inline void write_text(const std::string& path, const std::string& text) { test_support::write_file(fs_path(path), text); }
inline std::optional<std::string> read_text(const std::string& path) { return test_support::read_text(fs_path(path)); }

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(fs_path(path), ec);
}

}  // namespace win_test
