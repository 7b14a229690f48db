// Child processes on POSIX, over posix_spawn.
//
// Every descriptor this file opens carries O_CLOEXEC, and the child closes
// every descriptor above 2 before exec (closefrom in the spawn actions), so a
// start on one thread never hands another thread's pipes or files to a child.
// glibc's posix_spawn reports a failed exec as its return value, which is how
// a missing or non-executable program becomes the operating system's text.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "env_lock.h"
#include "os/process.h"
#include "os/system.h"
#include "reaper.h"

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

// The pid a reaper thread is to wait for, handed over once the child has
// started (0: it did not start).
struct Handoff {
  std::mutex mu;
  std::condition_variable cv;
  bool handed = false;
  pid_t pid = 0;

  void hand(pid_t p) {
    {
      std::lock_guard lock(mu);
      pid = p;
      handed = true;
    }
    cv.notify_one();
  }
};

void* reap_detached(void* arg) {
  std::unique_ptr<std::shared_ptr<Handoff>> held(static_cast<std::shared_ptr<Handoff>*>(arg));
  Handoff& h = **held;
  pid_t pid;
  {
    std::unique_lock lock(h.mu);
    h.cv.wait(lock, [&] { return h.handed; });
    pid = h.pid;
  }
  if (pid > 0) wait_exit_code(pid);
  return nullptr;
}

// A small detached thread that will wait for the child, started before the
// child is; none when the system refuses the thread.
std::shared_ptr<Handoff> start_reaper() {
  auto handoff = std::make_shared<Handoff>();
  auto* arg = new std::shared_ptr<Handoff>(handoff);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete arg;
    return nullptr;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  // Signals stay with the process's other threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = detail::reaper_thread_start()(&thread, &attr, reap_detached, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return nullptr;
  }
  return handoff;
}

// The child's side of start_orphan, between fork and exec: async-signal-safe
// calls only. A failure is written to `report` as its errno.
[[noreturn]] void exec_orphan(int report, const char* path, char* const* argv, Stdio in, Stdio out, Stdio err,
                              int max_fd) {
  auto fail = [report](int code) {
    ssize_t ignored = ::write(report, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
  };
  const struct {
    Stdio how;
    int target;
    int flags;
  } streams[] = {{in, 0, O_RDONLY}, {out, 1, O_WRONLY}, {err, 2, O_WRONLY}};
  for (const auto& s : streams) {
    if (s.how != Stdio::Null) continue;
    int fd = ::open("/dev/null", s.flags);
    if (fd < 0) fail(errno);
    if (fd != s.target) {
      if (::dup2(fd, s.target) < 0) fail(errno);
      ::close(fd);
    }
  }
  // Nothing but the standard streams (and the report, closed by exec).
  if (report > 3 && ::close_range(3, static_cast<unsigned>(report) - 1, 0) != 0) {
    for (int fd = 3; fd < report; ++fd) ::close(fd);
  }
  if (::close_range(static_cast<unsigned>(report) + 1, ~0U, 0) != 0) {
    for (int fd = report + 1; fd < max_fd; ++fd) ::close(fd);
  }
  // Default dispositions and no blocked signals, as for every other child.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  fail(errno);
  ::_exit(127);
}

// Starts the child as an orphan: a short-lived middle process starts it and
// ends at once, so the child is never this process's to reap. For when no
// thread can be started to wait for the child.
Status start_orphan(const Command& cmd) {
  if (has_nul(cmd.program)) return error("the program name holds a NUL character");
  for (const auto& a : cmd.args) {
    if (has_nul(a)) return error("an argument holds a NUL character");
  }
  auto path = find_program(cmd.program);
  if (!path) return errno_error(ENOENT);
  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  rlimit files{};
  int max_fd = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 65536) {
    max_fd = static_cast<int>(files.rlim_cur);
  }
  Fd report_r, report_w;
  if (auto st = make_pipe(report_r, report_w); !st) return st;

  pid_t middle;
  int fork_error = 0;
  {
    // The child copies the environment; no set_env_var may move it meanwhile.
    std::lock_guard lock(detail::env_mutex());
    middle = ::_Fork();
    fork_error = errno;
    if (middle == 0) {
      pid_t child = ::_Fork();
      if (child == 0) exec_orphan(report_w.fd, path->c_str(), argv.data(), cmd.in, cmd.out, cmd.err, max_fd);
      if (child < 0) {
        int code = errno;
        ssize_t ignored = ::write(report_w.fd, &code, sizeof code);
        (void)ignored;
      }
      ::_exit(0);
    }
  }
  if (middle < 0) return errno_error(fork_error);
  report_w.reset();
  wait_exit_code(middle);
  // End of file: the child's exec went through. A number: why it did not.
  int code = 0;
  ssize_t got;
  do {
    got = ::read(report_r.fd, &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) return errno_error(code);
  return {};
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
  // A small detached thread waits for the child, so no zombie stays behind
  // whether or not an event loop runs in this process. It is started first:
  // when the system refuses it, the child starts as an orphan instead.
  auto reaper = start_reaper();
  if (!reaper) return start_orphan(c);
  auto started = start(c);
  if (!started) {
    reaper->hand(0);
    return std::move(started).take_error();
  }
  reaper->hand(started->pid);
  return {};
}

namespace detail {

ThreadStart& reaper_thread_start() {
  static ThreadStart start = pthread_create;
  return start;
}

}  // namespace detail

}  // namespace os
