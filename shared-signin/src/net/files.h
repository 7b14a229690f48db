// The few file operations the sign-in folder needs, one platform each.
// Files inside the folder are opened without following symbolic links: the
// folder may sit in a temporary folder that other users can write to.
#pragma once

#include <cerrno>
#include <chrono>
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

std::string join_path(const std::string& base, std::string_view name);

// Creates the folder and its missing parents, each for the user only.
// 0 or the error code.
int make_private_dirs(const std::string& dir);

// Creates a file that must not exist yet and writes `content` into it (a
// failed write is ignored). 0 or the error code of the create.
int create_new_file(const std::string& path, std::string_view content);

// The last-write time of the file itself (a link is not followed).
std::optional<std::chrono::system_clock::time_point> last_write_time(const std::string& path);

bool remove_file(const std::string& path);

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

// Creates or truncates the file and writes `content`; false on any failure.
bool write_file(const std::string& path, std::string_view content);

}  // namespace shared_signin::detail
