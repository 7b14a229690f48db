#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files.h"

namespace shared_signin::detail {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string join_path(const std::string& base, std::string_view name) {
  return (std::filesystem::path(base) / std::filesystem::path(name)).string();
}

int make_private_dirs(const std::string& dir) {
  if (dir.empty()) return ENOENT;
  if (::mkdir(dir.c_str(), kPrivateDir) == 0) return 0;
  int code = errno;
  if (code == EEXIST) return is_dir(dir) ? 0 : ENOTDIR;
  if (code != ENOENT) return code;

  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent = std::filesystem::path(trimmed).parent_path().string();
  if (parent.empty() || parent == trimmed) return code;
  if (int parent_code = make_private_dirs(parent); parent_code != 0) return parent_code;

  if (::mkdir(dir.c_str(), kPrivateDir) == 0) return 0;
  code = errno;
  if (code == EEXIST) return is_dir(dir) ? 0 : ENOTDIR;
  return code;
}

int create_new_file(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (fd < 0) return errno;
  (void)write_all(fd, content);
  ::close(fd);
  return 0;
}

std::optional<std::chrono::system_clock::time_point> last_write_time(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool write_file(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (fd < 0) return false;
  bool ok = write_all(fd, content);
  return ::close(fd) == 0 && ok;
}

}  // namespace shared_signin::detail
