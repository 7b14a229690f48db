// The child program of the process and system tests. The first argument
// picks what it does:
//   argv ...          prints each argument after "argv" as hex of its UTF-8,
//                     one per line, three times: as the C runtime split them,
//                     as CommandLineToArgvW splits them, and as
//                     os::command_line_args() gives them, with a line "--"
//                     between the lists
//   exit N            exits with status N (decimal, may be negative)
//   out TEXT / err TEXT   writes TEXT to standard output / error
//   flood N           writes N bytes to each of standard output and error,
//                     in turns, 4 KiB at a time
//   stdin             reads standard input to its end, prints the byte count
//   env NAME          prints the variable's value, or "(unset)"
//   consoles          prints how many processes share its console (0: none)
//   handle-path H     prints the file path behind the inherited handle value
//                     H (decimal), or "(none)"
//   touch PATH        creates the file PATH after a short pause
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "os/system.h"
#include "../../os/src/wide_windows.h"

namespace {

void print_hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string line;
  for (unsigned char c : s) {
    line.push_back(digits[c >> 4]);
    line.push_back(digits[c & 15]);
  }
  std::printf("%s\n", line.c_str());
}

void write_handle(DWORD which, const std::string& text) {
  DWORD n = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

std::string arg(wchar_t** argv, int i) { return os::win::from_wide(argv[i]); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::string mode = arg(argv, 1);
  if (mode == "argv") {
    for (int i = 2; i < argc; ++i) print_hex(arg(argv, i));
    std::printf("--\n");
    int n = 0;
    LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 2; split && i < n; ++i) print_hex(os::win::from_wide(split[i]));
    LocalFree(split);
    std::printf("--\n");
    auto args = os::command_line_args();
    for (size_t i = 2; i < args.size(); ++i) print_hex(args[i]);
    return 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(arg(argv, 2).c_str());
  if (mode == "out" && argc == 3) {
    write_handle(STD_OUTPUT_HANDLE, arg(argv, 2));
    return 0;
  }
  if (mode == "err" && argc == 3) {
    write_handle(STD_ERROR_HANDLE, arg(argv, 2));
    return 0;
  }
  if (mode == "flood" && argc == 3) {
    long total = std::atol(arg(argv, 2).c_str());
    std::string out_chunk(4096, 'o'), err_chunk(4096, 'e');
    for (long done = 0; done < total;) {
      long n = std::min<long>(4096, total - done);
      write_handle(STD_OUTPUT_HANDLE, out_chunk.substr(0, n));
      write_handle(STD_ERROR_HANDLE, err_chunk.substr(0, n));
      done += n;
    }
    return 0;
  }
  if (mode == "stdin") {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    long total = 0;
    char buf[4096];
    DWORD n = 0;
    while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) total += n;
    std::printf("%ld\n", total);
    return 0;
  }
  if (mode == "env" && argc == 3) {
    auto v = os::env_var(arg(argv, 2));
    std::printf("%s\n", v ? v->c_str() : "(unset)");
    return 0;
  }
  if (mode == "consoles") {
    DWORD list[16];
    std::printf("%lu\n", static_cast<unsigned long>(GetConsoleProcessList(list, 16)));
    return 0;
  }
  if (mode == "handle-path" && argc == 3) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::atoll(arg(argv, 2).c_str())));
    wchar_t path[MAX_PATH];
    DWORD n = GetFinalPathNameByHandleW(h, path, MAX_PATH, 0);
    std::printf("%s\n", n > 0 && n < MAX_PATH ? os::win::from_wide(std::wstring_view(path, n)).c_str() : "(none)");
    return 0;
  }
  if (mode == "touch" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(f);
    return 0;
  }
  return 64;
}
