// Child processes on POSIX, over posix_spawn.
//
// Every descriptor this file opens carries O_CLOEXEC, and the child closes
// every descriptor above 2 before exec (closefrom in the spawn actions), so a
// start on one thread never hands another thread's pipes or files to a child.
// glibc's posix_spawn reports a failed exec as its return value, which is how
// a missing or non-executable program becomes the operating system's text.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "env_lock.h"
#include "os/process.h"
#include "os/system.h"

extern char** environ;

namespace os {

namespace {

// Closes a descriptor once; -1 means "none".
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Error errno_error(int code) { return error(error_text(code)); }

// A pipe whose both ends are close-on-exec and above the standard streams, so
// that the child's dup2 onto 0/1/2 always makes a fresh, inheritable copy.
Status make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno_error(errno);
  for (int& f : p) {
    if (f <= 2) {
      int moved = ::fcntl(f, F_DUPFD_CLOEXEC, 3);
      int saved = errno;
      ::close(f);
      f = moved;
      if (moved < 0) {
        if (p[0] >= 0 && p[0] != f) ::close(p[0]);
        if (p[1] >= 0 && p[1] != f) ::close(p[1]);
        return errno_error(saved);
      }
    }
  }
  read_end.fd = p[0];
  write_end.fd = p[1];
  return {};
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

bool is_executable_file(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

struct Started {
  pid_t pid = -1;
  Fd in_w;   // parent's end of a captured standard input
  Fd out_r;  // parent's end of captured output
  Fd err_r;  // parent's end of captured error output
};

class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
  bool ok() const { return actions_ok_ && attr_ok_; }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;

 private:
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

// Arranges one standard stream of the child. `child_end` receives the
// descriptor the child must get (kept open until the spawn is done).
Status plan_stream(SpawnSetup& s, Stdio how, int target, bool child_reads, Fd& parent_end,
                   Fd& child_end) {
  switch (how) {
    case Stdio::Inherit:
      return {};
    case Stdio::Null: {
      int rc = posix_spawn_file_actions_addopen(&s.actions_, target, "/dev/null",
                                                child_reads ? O_RDONLY : O_WRONLY, 0);
      if (rc != 0) return errno_error(rc);
      return {};
    }
    case Stdio::Capture: {
      Fd r, w;
      if (auto st = make_pipe(r, w); !st) return st;
      if (child_reads) {
        child_end.fd = r.fd;
        r.fd = -1;
        parent_end.fd = w.fd;
        w.fd = -1;
      } else {
        child_end.fd = w.fd;
        w.fd = -1;
        parent_end.fd = r.fd;
        r.fd = -1;
      }
      int rc = posix_spawn_file_actions_adddup2(&s.actions_, child_end.fd, target);
      if (rc != 0) return errno_error(rc);
      return {};
    }
  }
  return {};
}

Result<Started> start(const Command& cmd) {
  if (has_nul(cmd.program)) return error("the program name holds a NUL character");
  for (const auto& a : cmd.args) {
    if (has_nul(a)) return error("an argument holds a NUL character");
  }
  auto path = find_program(cmd.program);
  if (!path) return errno_error(ENOENT);

  SpawnSetup s;
  if (!s.ok()) return errno_error(ENOMEM);

  Started started;
  Fd child_in, child_out, child_err;
  if (auto st = plan_stream(s, cmd.in, 0, true, started.in_w, child_in); !st) return std::move(st).take_error();
  if (auto st = plan_stream(s, cmd.out, 1, false, started.out_r, child_out); !st) return std::move(st).take_error();
  if (auto st = plan_stream(s, cmd.err, 2, false, started.err_r, child_err); !st) return std::move(st).take_error();
  // Whatever another part of the process left open without O_CLOEXEC stays
  // out of the child too.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions_, 3); rc != 0) return errno_error(rc);

  // The child starts with no blocked signals and default dispositions, even
  // when this process ignores SIGPIPE or blocks signals on this thread.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr_, &none);
  posix_spawnattr_setsigdefault(&s.attr_, &all);
  posix_spawnattr_setflags(&s.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  {
    // The child copies the environment; no set_env_var may move it meanwhile.
    std::lock_guard lock(detail::env_mutex());
    rc = posix_spawn(&pid, path->c_str(), &s.actions_, &s.attr_, argv.data(), environ);
  }
  if (rc != 0) return errno_error(rc);
  started.pid = pid;
  return started;
}

// Waits for the child; -1 when it was killed by a signal.
int wait_exit_code(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// Reads both captured streams to their end at once, so a child that fills
// one pipe while we wait on the other cannot stall.
void drain(Fd& out, Fd& err, std::string* out_text, std::string* err_text) {
  char buf[16384];
  while (out.fd >= 0 || err.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    int out_i = -1, err_i = -1;
    if (out.fd >= 0) {
      out_i = n;
      fds[n++] = {out.fd, POLLIN, 0};
    }
    if (err.fd >= 0) {
      err_i = n;
      fds[n++] = {err.fd, POLLIN, 0};
    }
    int r = ::poll(fds, n, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto service = [&](int i, Fd& fd, std::string* sink) {
      if (i < 0 || fds[i].revents == 0) return;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        if (sink) sink->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    service(out_i, out, out_text);
    service(err_i, err, err_text);
  }
  out.reset();
  err.reset();
}

void* reap_detached(void* arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  wait_exit_code(pid);
  return nullptr;
}

}  // namespace

Command new_command(std::string program) {
  Command c;
  c.program = std::move(program);
  return c;
}

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty() || has_nul(name)) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  std::string path_list;
  if (auto p = env_var("PATH")) {
    path_list = *p;
  } else {
    path_list = "/bin:/usr/bin";
  }
  size_t begin = 0;
  for (;;) {
    size_t end = path_list.find(':', begin);
    std::string dir = path_list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // Only absolute folders are searched: an empty entry (the current folder
    // for a command shell) or a relative one would run whatever lies in the
    // folder the app was started from.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (is_executable_file(candidate)) return candidate;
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
  out.exit_code = wait_exit_code(s.pid);
  return out;
}

Result<int> run_and_wait(const Command& cmd) {
  auto started = start(cmd);
  if (!started) return std::move(started).take_error();
  Started& s = *started;
  s.in_w.reset();
  drain(s.out_r, s.err_r, nullptr, nullptr);
  return wait_exit_code(s.pid);
}

Status spawn_detached(const Command& cmd) {
  Command c = cmd;
  // Nobody reads or feeds a detached child: captured streams become null.
  if (c.in == Stdio::Capture) c.in = Stdio::Null;
  if (c.out == Stdio::Capture) c.out = Stdio::Null;
  if (c.err == Stdio::Capture) c.err = Stdio::Null;
  auto started = start(c);
  if (!started) return std::move(started).take_error();
  // A small detached thread waits for the child, so no zombie stays behind
  // whether or not an event loop runs in this process.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  // Signals stay with the process's other threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = pthread_create(&thread, &attr, reap_detached,
                          reinterpret_cast<void*>(static_cast<intptr_t>(started->pid)));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  (void)rc;  // the child runs either way; without the thread it is reaped at our exit
  return {};
}

}  // namespace os
