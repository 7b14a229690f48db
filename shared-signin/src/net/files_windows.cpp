// The sign-in folder's file operations on Windows. Error codes are the
// system's (GetLastError). Files are opened as the reparse point itself,
// and one that turns out to be a link is refused, so no link in the folder
// leads a read or a write elsewhere.
#include <windows.h>
#include <sddl.h>

#include <string>
#include <utility>

#include "files.h"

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

}  // namespace

std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out = base;
  if (out.back() != '\\' && out.back() != '/') out.push_back('\\');
  out.append(name);
  return out;
}

int make_private_dirs(const std::string& dir) {
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  auto path = wide(dir);
  if (!path) return ERROR_INVALID_NAME;
  UserOnly access;
  return make_dirs(*path, access);
}

int create_new_file(const std::string& path, std::string_view content) {
  auto p = wide(path);
  if (!p) return ERROR_INVALID_NAME;
  // Other takers may read it or delete it as stale while it is open here.
  Handle file(CreateFileW(p->c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) return static_cast<int>(GetLastError());
  (void)write_all(file.h, content);
  return 0;
}

std::optional<std::chrono::system_clock::time_point> last_write_time(const std::string& path) {
  auto p = wide(path);
  if (!p) return std::nullopt;
  // The attributes of the entry itself; a link is not followed.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(p->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // 100-nanosecond units since 1601; the Unix epoch is 11644473600 s later.
  constexpr long long kEpochDelta = 116444736000000000LL;
  auto since_epoch = std::chrono::duration<long long, std::ratio<1, 10000000>>(
      static_cast<long long>(t.QuadPart) - kEpochDelta);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

bool remove_file(const std::string& path) {
  auto p = wide(path);
  return p && DeleteFileW(p->c_str());
}

std::optional<std::string> read_file(const std::string& path) {
  auto p = wide(path);
  if (!p) return std::nullopt;
  Handle file(CreateFileW(p->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok() || is_link(file.h)) return std::nullopt;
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

bool write_file(const std::string& path, std::string_view content) {
  auto p = wide(path);
  if (!p) return false;
  // Opened (or made) first and checked, then cut: a link is never emptied.
  Handle file(CreateFileW(p->c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok() || is_link(file.h)) return false;
  if (!SetEndOfFile(file.h)) return false;
  bool ok = write_all(file.h, content);
  return CloseHandle(std::exchange(file.h, INVALID_HANDLE_VALUE)) && ok;
}

}  // namespace shared_signin::detail
