// The few file operations the sign-in folder needs, one platform each.
//
// The folder may sit in a temporary folder that other users can write to, and
// other apps of the maker share it. So:
// - the folder is opened once and checked before anything in it is used: a
//   real folder (no link), the user's own, writable by nobody else;
// - files inside it are opened without following links and without waiting
//   (a named pipe or a device is never read or written, only refused);
// - a shared file is replaced whole (a new file renamed over it), never
//   rewritten in place.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin::detail {

inline constexpr const char* kLockFile = "device.lock";
inline constexpr const char* kMarkerFile = "signed-out-at";

// Whether an error code of a create-new means the file is there already.
inline bool is_already_exists(int code) {
#ifdef _WIN32
  return code == 80 /* ERROR_FILE_EXISTS */ || code == 183 /* ERROR_ALREADY_EXISTS */;
#else
  return code == EEXIST;
#endif
}

// Whether an error code of an open means there is nothing at the path.
inline bool is_missing(int code) {
#ifdef _WIN32
  return code == 2 /* ERROR_FILE_NOT_FOUND */ || code == 3 /* ERROR_PATH_NOT_FOUND */;
#else
  return code == ENOENT;
#endif
}

std::string join_path(const std::string& base, std::string_view name);

// An open sign-in folder that passed the check. Move-only; closed at the end
// of its life.
class PrivateDir {
 public:
  PrivateDir() = default;
  PrivateDir(std::intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}
  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&& other) noexcept;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir();

  bool is_open() const { return native_ != -1; }
  std::intptr_t native() const { return native_; }
  const std::string& path() const { return path_; }

 private:
  std::intptr_t native_ = -1;
  std::string path_;
};

struct DirFailure {
  int code = 0;        // the system's error code when a call failed, else 0
  std::string reason;  // why the folder is not used, for the log (a path, never a secret)
};

// Opens the folder; with `create`, a missing folder is made first (and its
// missing parents), each for the user only. An existing folder that is a
// link, not a folder, not the user's own or writable by group or others is
// refused.
std::optional<PrivateDir> open_private_dir(const std::string& dir, bool create, DirFailure* failure);

// Tries to take the folder's guard, which serialises this library's own lock
// takers, take-overs and releases between processes (other apps keep to the
// lock file alone). Never waits. The guard dies with its process.
bool try_guard(const PrivateDir& dir);
void release_guard(const PrivateDir& dir);

// A file of the folder that this process created and keeps open.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(std::intptr_t native) : native_(native) {}
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  bool is_open() const { return native_ != -1; }
  std::intptr_t native() const { return native_; }

 private:
  std::intptr_t native_ = -1;
};

// Creates `name` as a new file (fails when anything is there) and writes
// `content`; a failed write is ignored. 0 or the error code of the create.
int create_new_file(const PrivateDir& dir, std::string_view name, std::string_view content, HeldFile* held);

// Sets the held file's last-write time to now.
bool touch(const HeldFile& file);

// Whether the stale entry `name` was removed. `is_stale` judges a last-write
// time. Only the entry that was judged stale is removed: one written since,
// or a new file created in its place, stays.
bool remove_if_stale(const PrivateDir& dir, std::string_view name,
                     bool (*is_stale)(std::chrono::system_clock::time_point written));

// Removes `name` only when it is still the held file itself; the held file
// is closed either way (on Windows before the delete, so that the delete is
// done by the last handle and takes the name away at once).
bool remove_if_same(const PrivateDir& dir, std::string_view name, HeldFile& file);

// The whole content of the regular file `name`; none when it is missing, a
// link, not a regular file, or cannot be read.
std::optional<std::string> read_regular_file(const PrivateDir& dir, std::string_view name);

// Replaces `name` whole: writes a new file beside it and renames it over, so
// a reader sees the old content or the new, never a part. False on failure.
bool replace_file(const PrivateDir& dir, std::string_view name, std::string_view content);

}  // namespace shared_signin::detail
