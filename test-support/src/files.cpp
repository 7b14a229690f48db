#include "test_support/files.h"

#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#else
#include <stdlib.h>
#endif

namespace test_support {

namespace fs = std::filesystem;

namespace {

std::string utf8_of(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

fs::path fs_path(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
#ifdef _WIN32
  static std::atomic<int> counter{0};
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    fs::path candidate =
        base / ("moxel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    if (fs::create_directory(candidate, ec)) path_ = utf8_of(candidate);
  }
#else
  std::string tmpl = utf8_of(base / "moxel-test.XXXXXX");
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(fs_path(path_), ec);
}

std::string TempDir::file(const std::string& name) const {
#ifdef _WIN32
  return path_ + "\\" + name;
#else
  return path_ + "/" + name;
#endif
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_file(const fs::path& path) { return read_text(path).value_or(std::string()); }

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace test_support
