// Environment, folders, the running executable and error texts on POSIX.
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "env_lock.h"
#include "os/system.h"

namespace os {

namespace detail {

// getenv/setenv/unsetenv are not safe against each other; every access of
// ours goes through this lock.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace detail

using detail::env_mutex;

namespace {

std::mutex& args_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& stored_args() {
  static std::vector<std::string> args;
  return args;
}
bool& args_set() {
  static bool set = false;
  return set;
}

}  // namespace

std::optional<std::string> env_var(const std::string& name) {
  std::lock_guard lock(env_mutex());
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env_var(const std::string& name, const std::string& value) {
  // A name that setenv refuses (empty, holding "=") leaves the environment as it was.
  std::lock_guard lock(env_mutex());
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env_var(const std::string& name) {
  std::lock_guard lock(env_mutex());
  ::unsetenv(name.c_str());
}

std::string temp_dir() {
  // As g_get_tmp_dir, but read afresh each time.
  auto t = env_var("TMPDIR");
  if (t && !t->empty()) return *t;
  return "/tmp";
}

Result<std::string> current_exe() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return error(last_error_text());
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> command_line_args() {
  {
    std::lock_guard lock(args_mutex());
    if (args_set()) return stored_args();
  }
  // Not handed over by main: the kernel's copy.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t begin = 0;
  while (begin < all.size()) {
    size_t end = all.find('\0', begin);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, begin, end - begin);
    begin = end + 1;
  }
  return args;
}

void set_command_line_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
  std::lock_guard lock(args_mutex());
  stored_args() = std::move(args);
  args_set() = true;
}

std::string error_text(int code) {
  char buf[256];
  // The GNU strerror_r: the text may or may not be placed in buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(code);
}

std::string last_error_text() { return error_text(errno); }

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::uint16_t user_default_ui_language() {
  // LANGUAGE is a list; its first non-empty entry counts.
  if (auto language = env_var("LANGUAGE")) {
    size_t begin = 0;
    while (begin <= language->size()) {
      size_t end = language->find(':', begin);
      if (end == std::string::npos) end = language->size();
      if (end > begin) return windows_language_id(language->substr(begin, end - begin));
      begin = end + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env_var(name);
    if (v && !v->empty()) return windows_language_id(*v);
  }
  return windows_language_id("C");
}

void set_app_identity(const std::string& identifier) {
  g_set_prgname(identifier.c_str());
  // GLib warns when the application name is set twice; the first one stays.
  static std::atomic<bool> named{false};
  if (!named.exchange(true)) g_set_application_name(identifier.c_str());
}

void reset_inherited_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, nullptr);
}

}  // namespace os
