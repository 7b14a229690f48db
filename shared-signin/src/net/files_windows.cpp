// The sign-in folder's file operations on Windows. Error codes are the
// system's (GetLastError). Files are opened as the reparse point itself,
// and one that turns out to be a link is refused, so no link in the folder
// leads a read or a write elsewhere. A file is deleted through a handle to
// the very file that was checked, so no guard is needed between takers here.
#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "files.h"
#include "os/system.h"

namespace shared_signin::detail {
namespace {

// UTF-8 to UTF-16 for paths; none when the text is not UTF-8.
std::optional<std::wstring> wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  if (out.find(L'\0') != std::wstring::npos) return std::nullopt;
  return out;
}

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

bool is_link(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return true;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_dir(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool write_all(HANDLE h, std::string_view content) {
  while (!content.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr) || n == 0) return false;
    content.remove_prefix(n);
  }
  return true;
}

// A security descriptor that gives the current user, and nobody else, full
// access, passed on to what is created inside; the folder's twin of 0700.
class UserOnly {
 public:
  UserOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
      auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
      LPWSTR sid = nullptr;
      if (ConvertSidToStringSidW(user->User.Sid, &sid)) {
        std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
      }
    }
    CloseHandle(token);
  }
  ~UserOnly() {
    if (descriptor_) LocalFree(descriptor_);
  }
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;

  // Null (the default access) when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() {
    if (!descriptor_) return nullptr;
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = descriptor_;
    sa_.bInheritHandle = FALSE;
    return &sa_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

int make_dirs(const std::wstring& dir, UserOnly& access) {
  if (CreateDirectoryW(dir.c_str(), access.attributes())) return 0;
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return is_dir(dir) ? 0 : ERROR_DIRECTORY;
  if (code != ERROR_PATH_NOT_FOUND) return static_cast<int>(code);

  std::wstring trimmed = dir;
  while (trimmed.size() > 1 && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
  std::size_t cut = trimmed.find_last_of(L"\\/");
  if (cut == std::wstring::npos || cut == 0) return static_cast<int>(code);
  std::wstring parent = trimmed.substr(0, cut);
  // A drive's root ("C:") cannot be made.
  if (parent.size() == 2 && parent[1] == L':') return static_cast<int>(code);
  if (int parent_code = make_dirs(parent, access); parent_code != 0) return parent_code;

  if (CreateDirectoryW(dir.c_str(), access.attributes())) return 0;
  code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return is_dir(dir) ? 0 : ERROR_DIRECTORY;
  return static_cast<int>(code);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t native_of(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
}

std::optional<std::wstring> entry_path(const PrivateDir& dir, std::string_view name) {
  return wide(join_path(dir.path(), name));
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& x, const BY_HANDLE_FILE_INFORMATION& y) {
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

std::chrono::system_clock::time_point to_time_point(FILETIME ft) {
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // 100-nanosecond units since 1601; the Unix epoch is 11644473600 s later.
  constexpr long long kEpochDelta = 116444736000000000LL;
  auto since_epoch = std::chrono::duration<long long, std::ratio<1, 10000000>>(
      static_cast<long long>(t.QuadPart) - kEpochDelta);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// Opens an entry of the folder for deleting, as itself (a link is not followed).
HANDLE open_for_delete(const PrivateDir& dir, std::string_view name) {
  auto p = entry_path(dir, name);
  if (!p) return INVALID_HANDLE_VALUE;
  return CreateFileW(p->c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

std::string side_name(std::string_view name, const char* what) {
  static std::atomic<unsigned> counter{0};
  return std::string(name) + "." + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter++);
}

}  // namespace

std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out = base;
  if (out.back() != '\\' && out.back() != '/') out.push_back('\\');
  out.append(name);
  return out;
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) CloseHandle(handle_of(native_));
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateDir::~PrivateDir() {
  if (native_ != -1) CloseHandle(handle_of(native_));
}

std::optional<PrivateDir> open_private_dir(const std::string& dir, bool create, DirFailure* failure) {
  auto fail = [&](int code, std::string reason) -> std::optional<PrivateDir> {
    if (failure) *failure = DirFailure{code, std::move(reason)};
    return std::nullopt;
  };
  if (dir.empty()) return fail(ERROR_PATH_NOT_FOUND, os::error_text(ERROR_PATH_NOT_FOUND));
  auto path = wide(dir);
  if (!path) return fail(ERROR_INVALID_NAME, os::error_text(ERROR_INVALID_NAME));
  auto open = [&] {
    // Held open, without delete sharing, while in use: the folder cannot be
    // renamed or replaced under us.
    return CreateFileW(path->c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE h = open();
  if (h == INVALID_HANDLE_VALUE && create &&
      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
    UserOnly access;
    if (int code = make_dirs(*path, access); code != 0) return fail(code, os::error_text(code));
    h = open();
  }
  if (h == INVALID_HANDLE_VALUE) {
    int code = static_cast<int>(GetLastError());
    return fail(code, os::error_text(code));
  }
  PrivateDir opened(native_of(h), dir);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    int code = static_cast<int>(GetLastError());
    return fail(code, os::error_text(code));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(ERROR_DIRECTORY, dir + " is a link, not a folder");
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_DIRECTORY, os::error_text(ERROR_DIRECTORY));
  return opened;
}

bool try_guard(const PrivateDir&) { return true; }
void release_guard(const PrivateDir&) {}

HeldFile::HeldFile(HeldFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) CloseHandle(handle_of(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (native_ != -1) CloseHandle(handle_of(native_));
}

int create_new_file(const PrivateDir& dir, std::string_view name, std::string_view content, HeldFile* held) {
  auto p = entry_path(dir, name);
  if (!p) return ERROR_INVALID_NAME;
  // Other takers may read it or delete it as stale while it is open here.
  HANDLE h = CreateFileW(p->c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  (void)write_all(h, content);
  if (held) {
    *held = HeldFile(native_of(h));
  } else {
    CloseHandle(h);
  }
  return 0;
}

bool touch(const HeldFile& file) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return SetFileTime(handle_of(file.native()), nullptr, nullptr, &now);
}

bool remove_if_stale(const PrivateDir& dir, std::string_view name,
                     bool (*is_stale)(std::chrono::system_clock::time_point written)) {
  // A first look by name, which opens nothing: a live lock is left alone.
  auto p = entry_path(dir, name);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!p || !GetFileAttributesExW(p->c_str(), GetFileExInfoStandard, &data) ||
      !is_stale(to_time_point(data.ftLastWriteTime))) {
    return false;
  }
  Handle file(open_for_delete(dir, name));
  if (!file.ok()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.h, &info) || !is_stale(to_time_point(info.ftLastWriteTime))) return false;
  return delete_by_handle(file.h);
}

bool remove_if_same(const PrivateDir& dir, std::string_view name, HeldFile& held) {
  BY_HANDLE_FILE_INFORMATION mine{}, there{};
  bool known = GetFileInformationByHandle(handle_of(held.native()), &mine);
  // Closed first: the handle that deletes is then the last one, and the name
  // goes at once instead of lingering until this one closes.
  held = HeldFile();
  if (!known) return false;
  Handle file(open_for_delete(dir, name));
  return file.ok() && GetFileInformationByHandle(file.h, &there) && same_file(mine, there) &&
         delete_by_handle(file.h);
}

std::optional<std::string> read_regular_file(const PrivateDir& dir, std::string_view name) {
  auto p = entry_path(dir, name);
  if (!p) return std::nullopt;
  Handle file(CreateFileW(p->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok() || is_link(file.h) || GetFileType(file.h) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    text.append(buf, n);
  }
  return text;
}

bool replace_file(const PrivateDir& dir, std::string_view name, std::string_view content) {
  auto target = entry_path(dir, name);
  if (!target) return false;
  std::optional<std::wstring> fresh;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    fresh = entry_path(dir, side_name(name, "new"));
    if (!fresh) return false;
    h = CreateFileW(fresh->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  // On disk before it takes the name: a crash leaves the old value or the new.
  bool ok = write_all(h, content) && FlushFileBuffers(h);
  ok = CloseHandle(h) && ok;
  // A reader that opened the old file without delete sharing holds the name
  // for a moment; try again briefly.
  for (int attempt = 0; ok && attempt < 10; ++attempt) {
    if (MoveFileExW(fresh->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  DeleteFileW(fresh->c_str());
  return false;
}

}  // namespace shared_signin::detail
