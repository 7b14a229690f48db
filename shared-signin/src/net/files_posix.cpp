// The sign-in folder's file operations on POSIX. Everything inside the
// folder goes through the descriptor of the folder that was checked
// (openat, renameat, ...), so the folder cannot be swapped under us.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <utility>

#include "files.h"
#include "os/system.h"

namespace shared_signin::detail {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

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

int fd_of(const PrivateDir& dir) { return static_cast<int>(dir.native()); }

// Creates the folder and its missing parents, each for the user only. An
// existing entry is left for the check that follows. 0 or the error code.
int make_dirs(const std::string& dir) {
  if (dir.empty()) return ENOENT;
  if (::mkdir(dir.c_str(), kPrivateDir) == 0) return 0;
  int code = errno;
  if (code == EEXIST) return 0;
  if (code != ENOENT) return code;

  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent = std::filesystem::path(trimmed).parent_path().string();
  if (parent.empty() || parent == trimmed) return code;
  if (int parent_code = make_dirs(parent); parent_code != 0) return parent_code;

  if (::mkdir(dir.c_str(), kPrivateDir) == 0 || errno == EEXIST) return 0;
  return errno;
}

int open_dir(const std::string& dir) {
  // O_NOFOLLOW: a link in the folder's place is refused (ELOOP); O_DIRECTORY
  // refuses anything but a folder without opening it, so a pipe never blocks.
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A name beside `name` for a file on its way in or out; unique in the folder
// among this library's users (process id and a counter).
std::string side_name(std::string_view name, const char* what) {
  static std::atomic<unsigned> counter{0};
  return std::string(name) + "." + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::string join_path(const std::string& base, std::string_view name) {
  return (std::filesystem::path(base) / std::filesystem::path(name)).string();
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateDir::~PrivateDir() {
  if (native_ != -1) ::close(static_cast<int>(native_));
}

std::optional<PrivateDir> open_private_dir(const std::string& dir, bool create, DirFailure* failure) {
  auto fail = [&](int code, std::string reason) -> std::optional<PrivateDir> {
    if (failure) *failure = DirFailure{code, std::move(reason)};
    return std::nullopt;
  };
  if (dir.empty()) return fail(ENOENT, os::error_text(ENOENT));
  int fd = open_dir(dir);
  if (fd < 0 && errno == ENOENT && create) {
    if (int code = make_dirs(dir); code != 0) return fail(code, os::error_text(code));
    fd = open_dir(dir);
  }
  if (fd < 0) {
    int code = errno;
    struct stat st {};
    if (code == ELOOP || code == ENOTDIR) {
      if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(code, dir + " is a link, not a folder");
      if (code == ENOTDIR && ::lstat(dir.c_str(), &st) == 0) return fail(code, dir + " is not a folder");
    }
    return fail(code, os::error_text(code));
  }
  PrivateDir opened(fd, dir);

  // What is checked is the folder that was opened, not whatever the path
  // names a moment later.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno, os::error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR, dir + " is not a folder");
  if (st.st_uid != ::geteuid()) return fail(EACCES, dir + " belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail(EACCES, dir + " can be written by other users");
  return opened;
}

bool try_guard(const PrivateDir& dir) {
  for (;;) {
    if (::flock(fd_of(dir), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void release_guard(const PrivateDir& dir) { (void)::flock(fd_of(dir), LOCK_UN); }

HeldFile::HeldFile(HeldFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (native_ != -1) ::close(static_cast<int>(native_));
}

int create_new_file(const PrivateDir& dir, std::string_view name, std::string_view content, HeldFile* held) {
  int fd = ::openat(fd_of(dir), std::string(name).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile);
  if (fd < 0) return errno;
  (void)write_all(fd, content);
  if (held) {
    *held = HeldFile(fd);
  } else {
    ::close(fd);
  }
  return 0;
}

bool touch(const HeldFile& file) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  return ::futimens(static_cast<int>(file.native()), times) == 0;
}

bool remove_if_stale(const PrivateDir& dir, std::string_view name,
                     bool (*is_stale)(std::chrono::system_clock::time_point written)) {
  const int dfd = fd_of(dir);
  const std::string entry(name);
  struct stat seen {};
  if (::fstatat(dfd, entry.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!is_stale(mtime_of(seen))) return false;

  // Moved aside first: what was moved is ours alone to look at. Only when it
  // is the file judged stale, and still stale, is it deleted; anything else
  // (a file made since by a new holder, or one its holder has just kept
  // fresh) goes back, unless a new file has taken the name meanwhile.
  const std::string aside = side_name(name, "stale");
  if (::renameat(dfd, entry.c_str(), dfd, aside.c_str()) != 0) return false;
  struct stat moved {};
  bool removed = false;
  if (::fstatat(dfd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && same_file(moved, seen) &&
      is_stale(mtime_of(moved))) {
    removed = ::unlinkat(dfd, aside.c_str(), 0) == 0;
  } else {
    (void)::linkat(dfd, aside.c_str(), dfd, entry.c_str(), 0);
    (void)::unlinkat(dfd, aside.c_str(), 0);
  }
  return removed;
}

bool remove_if_same(const PrivateDir& dir, std::string_view name, HeldFile& file) {
  struct stat mine {}, there {};
  bool known = ::fstat(static_cast<int>(file.native()), &mine) == 0;
  file = HeldFile();
  const std::string entry(name);
  if (!known || ::fstatat(fd_of(dir), entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(mine, there)) {
    return false;
  }
  return ::unlinkat(fd_of(dir), entry.c_str(), 0) == 0;
}

std::optional<std::string> read_regular_file(const PrivateDir& dir, std::string_view name) {
  // O_NONBLOCK: opening a named pipe does not wait for a writer; it is then
  // refused as not a regular file.
  int fd = ::openat(fd_of(dir), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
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

bool replace_file(const PrivateDir& dir, std::string_view name, std::string_view content) {
  const int dfd = fd_of(dir);
  std::string fresh;
  int fd = -1;
  // A name left by a process that died with the same id is skipped.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    fresh = side_name(name, "new");
    fd = ::openat(dfd, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  kPrivateFile);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // On disk before it takes the name: a crash leaves the old value or the new.
  bool ok = write_all(fd, content) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::renameat(dfd, fresh.c_str(), dfd, std::string(name).c_str()) == 0) return true;
  (void)::unlinkat(dfd, fresh.c_str(), 0);
  return false;
}

}  // namespace shared_signin::detail
