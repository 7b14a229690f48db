// Child processes on Windows, over CreateProcessW.
//
// The program is looked up on PATH by this code and handed to CreateProcessW
// as the application name, so the system's own search (which starts in the
// program's folder and the current folder) never picks the program.
//
// Every handle this file opens is created inheritable but reaches a child
// only through the child's own handle list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST),
// so a start on one thread never hands another thread's pipes or files to a
// child.
#include <windows.h>
// <windows.h> makes CREATE_NO_WINDOW a macro; os::CREATE_NO_WINDOW has its value.
#undef CREATE_NO_WINDOW

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "env_lock.h"
#include "os/process.h"
#include "os/system.h"
#include "wide_windows.h"

namespace os {

namespace {

// Closes a handle once; null and INVALID_HANDLE_VALUE mean "none".
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.h;
      o.h = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

Error win_error(DWORD code) { return error(error_text(static_cast<int>(code))); }
Error last_win_error() { return win_error(GetLastError()); }

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

bool is_file(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool has_separator(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A folder that names its drive and root (C:\x) or a share (\\host\x);
// anything else depends on the current folder or drive.
bool is_absolute_folder(const std::string& dir) {
  if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' && is_separator(dir[2])) {
    return true;
  }
  return dir.size() >= 3 && is_separator(dir[0]) && is_separator(dir[1]);
}

// Whether the last path component carries an extension.
bool has_extension(const std::string& name) {
  size_t slash = name.find_last_of("\\/:");
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string system_folder() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return win::from_wide(std::wstring_view(buf, n));
}

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

struct Started {
  Handle process;
  Handle in_w;   // parent's end of a captured standard input
  Handle out_r;  // parent's end of captured output
  Handle err_r;  // parent's end of captured error output
};

// One standard stream of the child: `child_end` is what the child gets.
Status plan_stream(Stdio how, DWORD std_id, bool child_reads, Handle& parent_end, Handle& child_end) {
  switch (how) {
    case Stdio::Inherit: {
      HANDLE mine = GetStdHandle(std_id);
      if (mine == nullptr || mine == INVALID_HANDLE_VALUE) return {};
      // A copy of our own, so each stream of the list is a handle of its own.
      HANDLE copy = nullptr;
      if (!DuplicateHandle(GetCurrentProcess(), mine, GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        // A standard handle that cannot be copied (a closed console): the child gets none.
        return {};
      }
      child_end = Handle(copy);
      return {};
    }
    case Stdio::Null: {
      SECURITY_ATTRIBUTES sa = inheritable();
      HANDLE h = CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return last_win_error();
      child_end = Handle(h);
      return {};
    }
    case Stdio::Capture: {
      SECURITY_ATTRIBUTES sa = inheritable();
      HANDLE r = nullptr, w = nullptr;
      if (!CreatePipe(&r, &w, &sa, 0)) return last_win_error();
      Handle read_end(r), write_end(w);
      // Our end stays in this process.
      HANDLE ours = child_reads ? write_end.h : read_end.h;
      if (!SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0)) return last_win_error();
      if (child_reads) {
        child_end = std::move(read_end);
        parent_end = std::move(write_end);
      } else {
        child_end = std::move(write_end);
        parent_end = std::move(read_end);
      }
      return {};
    }
  }
  return {};
}

// The attribute list that limits what the child inherits to `handles`.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~HandleList() {
    if (initialised_) DeleteProcThreadAttributeList(list());
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  Status build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return last_win_error();
    initialised_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_win_error();
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
};

Result<Started> start(const Command& cmd) {
  if (has_nul(cmd.program)) return error("the program name holds a NUL character");
  for (const auto& a : cmd.args) {
    if (has_nul(a)) return error("an argument holds a NUL character");
  }
  auto path = find_program(cmd.program);
  if (!path) return win_error(ERROR_FILE_NOT_FOUND);
  auto application = win::to_wide(*path);
  if (!application) return error("the program name is not UTF-8 text");
  auto line = win::to_wide(windows_command_line(cmd.program, cmd.args));
  if (!line) return error("an argument is not UTF-8 text");

  Started started;
  Handle child_in, child_out, child_err;
  if (auto st = plan_stream(cmd.in, STD_INPUT_HANDLE, true, started.in_w, child_in); !st) return std::move(st).take_error();
  if (auto st = plan_stream(cmd.out, STD_OUTPUT_HANDLE, false, started.out_r, child_out); !st) {
    return std::move(st).take_error();
  }
  if (auto st = plan_stream(cmd.err, STD_ERROR_HANDLE, false, started.err_r, child_err); !st) {
    return std::move(st).take_error();
  }

  std::vector<HANDLE> handles;
  for (HANDLE h : {child_in.h, child_out.h, child_err.h}) {
    if (h) handles.push_back(h);
  }
  HandleList inherit(handles);
  if (!handles.empty()) {
    if (auto st = inherit.build(); !st) return std::move(st).take_error();
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in.h;
  si.StartupInfo.hStdOutput = child_out.h;
  si.StartupInfo.hStdError = child_err.h;
  si.lpAttributeList = handles.empty() ? nullptr : inherit.list();

  DWORD flags = cmd.creation_flags;
  if (!handles.empty()) flags |= EXTENDED_STARTUPINFO_PRESENT;

  PROCESS_INFORMATION pi{};
  BOOL ok;
  DWORD code = ERROR_SUCCESS;
  {
    // The child copies the environment; no set_env_var may change it meanwhile.
    std::lock_guard lock(detail::env_mutex());
    ok = CreateProcessW(application->c_str(), line->data(), nullptr, nullptr, handles.empty() ? FALSE : TRUE, flags,
                        nullptr, nullptr, &si.StartupInfo, &pi);
    if (!ok) code = GetLastError();
  }
  if (!ok) return win_error(code);
  CloseHandle(pi.hThread);
  started.process = Handle(pi.hProcess);
  return started;
}

int wait_exit_code(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

void read_all(Handle& from, std::string* sink) {
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    // The end of the pipe (every writer gone) reads as ERROR_BROKEN_PIPE.
    if (!ReadFile(from.h, buf, sizeof buf, &got, nullptr) || got == 0) break;
    if (sink) sink->append(buf, got);
  }
  from.reset();
}

// Reads both captured streams to their end at once, so a child that fills
// one pipe while we wait on the other cannot stall.
void drain(Handle& out, Handle& err, std::string* out_text, std::string* err_text) {
  if (out.h && err.h) {
    std::thread err_reader;
    try {
      err_reader = std::thread([&] { read_all(err, err_text); });
    } catch (...) {
    }
    read_all(out, out_text);
    if (err_reader.joinable()) {
      err_reader.join();
    } else {
      read_all(err, err_text);
    }
    return;
  }
  if (out.h) read_all(out, out_text);
  if (err.h) read_all(err, err_text);
}

}  // namespace

Command new_command(std::string program) {
  Command c;
  c.program = std::move(program);
  return c;
}

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty() || has_nul(name)) return std::nullopt;
  // A name with a folder part is taken as it is, as CreateProcessW would.
  if (has_separator(name)) return name;
  // Without an extension the system runs name.exe; so does this lookup.
  const std::string file = has_extension(name) ? name : name + ".exe";
  std::string path_list;
  if (auto p = env_var("PATH")) {
    path_list = *p;
  } else {
    path_list = system_folder();
  }
  size_t begin = 0;
  for (;;) {
    size_t end = path_list.find(';', begin);
    std::string dir = path_list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // Entries may be quoted; empty and relative entries are passed over, so a
    // program in the current folder is never found through them.
    dir.erase(std::remove(dir.begin(), dir.end(), '"'), dir.end());
    if (is_absolute_folder(dir)) {
      std::string candidate = dir;
      if (candidate.back() != '\\' && candidate.back() != '/') candidate.push_back('\\');
      candidate += file;
      if (auto wide = win::to_wide(candidate); wide && is_file(*wide)) return candidate;
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return std::nullopt;
}

Result<Output> run_and_capture(const Command& cmd) {
  auto started = start(cmd);
  if (!started) return std::move(started).take_error();
  Started& s = *started;
  // Captured input gets no data: the child reads end-of-file at once.
  s.in_w.reset();
  Output out;
  drain(s.out_r, s.err_r, &out.stdout_text, &out.stderr_text);
  out.exit_code = wait_exit_code(s.process.h);
  return out;
}

Result<int> run_and_wait(const Command& cmd) {
  auto started = start(cmd);
  if (!started) return std::move(started).take_error();
  Started& s = *started;
  s.in_w.reset();
  drain(s.out_r, s.err_r, nullptr, nullptr);
  return wait_exit_code(s.process.h);
}

Status spawn_detached(const Command& cmd) {
  Command c = cmd;
  // Nobody reads or feeds a detached child: captured streams become null.
  if (c.in == Stdio::Capture) c.in = Stdio::Null;
  if (c.out == Stdio::Capture) c.out = Stdio::Null;
  if (c.err == Stdio::Capture) c.err = Stdio::Null;
  auto started = start(c);
  if (!started) return std::move(started).take_error();
  // Nothing to reap on Windows: closing the handle is all.
  return {};
}

}  // namespace os
