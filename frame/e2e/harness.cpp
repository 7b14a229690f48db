/*
 * Runs the surroundings of an end-to-end browser test: a private X display with a window manager,
 * an HTTPS page server, a loopback CONNECT proxy and the app as a child process. Pages post
 * reports to the server and block on gates, while the test thread takes the reports and opens the
 * gates. Server, proxy and app each guard their shared state with one mutex, and their destructors
 * wake or end whatever still blocks before joining threads or closing descriptors. Child programs
 * are started through two helpers: one waits for the output, the other leaves the child running in
 * its own process group.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "test_support/env.h"
#include "test_support/https_server.h"
#include "test_support/net.h"
#include "test_support/x11.h"

namespace e2e {

namespace {

// The result points into the strings of args, so args must outlive it and stay unchanged. The
// closing null pointer is what the exec and spawn calls use to find the end of the list.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Runs a program to its end and gives its standard output.
std::string run_output(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, so the child keeps just this copy as its standard output.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  auto envs = test_support::environment_with(env);
  auto cenv = c_args(envs);
  auto cargv = c_args(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before reading, otherwise read would not see end of file once
  // the child has finished. Reading comes before waitpid, because a child with more output than
  // the pipe holds would block and not exit.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return out;
}

// Starts a child in a process group of its own (ending the group ends its
// helpers too) that dies with this process, so that a test killed by its
// time limit leaves no display or app behind.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
            int out_fd, int extra_fd = -1) {
  // Strings and pointer lists are built before fork: in a process with several threads the child
  // may run with the allocator's lock held by a thread that no longer exists.
  auto envs = test_support::environment_with(env);
  auto cenv = c_args(envs);
  auto cargv = c_args(argv);
  pid_t parent = getpid();
  pid_t pid = fork();
  // The parent leaves here with the child's pid, or with -1 when fork failed; everything below
  // runs in the child.
  if (pid != 0) return pid;
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before prctl took effect, in which case no death signal would come. A
  // changed parent pid reveals that.
  if (getppid() != parent) _exit(127);
  if (out_fd >= 0) dup2(out_fd, 1);
  if (extra_fd >= 0) dup2(extra_fd, 3);
  execvpe(cargv[0], cargv.data(), cenv.data());
  _exit(127);
}

// Ends a child (and its process group): politely, then for sure.
void end_child(pid_t pid) {
  // Negating such values would hit the wrong target: 0 stands for the caller's own process group,
  // and -1 would turn into pid 1.
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  // 100 polls with 20 ms between them give the child about 2 seconds to act on SIGTERM before
  // SIGKILL follows.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // helpers left behind
      return;
    }
    usleep(20000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

Certificate make_certificate(const TempDir& dir, const std::string& name) {
  Certificate c{dir.file(name + ".crt"), dir.file(name + ".key")};
  test_support::make_certificate(c.cert_file, c.key_file);
  return c;
}

// ---- Display ------------------------------------------------------------------

Display::Display(const TempDir& dir) {
  // A display number that another server (of a test run beside this one)
  // takes at the same moment leaves the window manager without a display:
  // start again on a fresh number.
  for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) {
    // An empty name_ marks the previous attempt as failed, though its processes may still run.
    // Both are ended and their pids reset, so that a later end_child does not signal a pid that
    // was already reaped.
    if (attempt > 0) {
      end_child(wm_);
      end_child(xvfb_);
      wm_ = xvfb_ = -1;
    }
    start(dir);
  }
}

void Display::start(const TempDir& dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // Xvfb picks a free display number itself and writes it to fd 3.
  xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {},
                -1, fds[1]);
  // With the parent's copy closed, the read loop below gets end of file if Xvfb exits without
  // writing a number, instead of blocking for good.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (xvfb_ < 0 || number.empty()) return;
  std::string display = ":" + number;
  // A configuration directory inside the test's own folder keeps the user's openbox settings from
  // affecting the run.
  std::string config = dir.file("openbox-config");
  std::filesystem::create_directories(config);
  wm_ = spawn({"openbox", "--sm-disable"}, {{"DISPLAY", display}, {"XDG_CONFIG_HOME", config}}, -1);
  // The window manager is up once it owns the screen's manager selection.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(wm_, nullptr, WNOHANG) == wm_) {  // it could not open the display
      // waitpid has already reaped it, so the pid may be reused and must not reach end_child.
      wm_ = -1;
      return;
    }
    std::string out = run_output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {{"DISPLAY", display}});
    if (out.find("window id") != std::string::npos) {
      // Set last, since a non-empty name_ is what tells the constructor to stop retrying. For
      // number "7" it is ":7".
      name_ = display;
      return;
    }
    usleep(25000);
  }
}

Display::~Display() {
  end_child(wm_);
  end_child(xvfb_);
}

// ---- PageServer ---------------------------------------------------------------

struct PageServer::Impl {
  Impl(const Certificate& cert, std::string dir) : https(cert.cert_file, cert.key_file), pages(std::move(dir)) {}

  test_support::HttpsServer https;
  // Refers to the server inside https, so https must stay declared above it: members are
  // initialised in declaration order.
  httplib::SSLServer& server = https.http();
  std::string pages;
  // Guards reports, gates and stopping. All waiters share one condition variable but wait for
  // different things, so changes are announced with notify_all.
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::deque<Json>> reports;
  std::set<std::string> gates;
  bool stopping = false;

  // Waits for the condition, for at most `timeout` or until the server stops.
  template <class F>
  bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, F ready) {
    // Testing stopping inside the predicate lets shutdown cut a wait short; testing it again
    // afterwards makes shutdown count as a failure even if ready() holds.
    return cv.wait_for(lock, timeout, [&] { return stopping || ready(); }) && !stopping;
  }
};

namespace {

const char* type_of(const std::string& name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace

PageServer::PageServer(const Certificate& cert, std::string pages_dir)
    : impl_(std::make_unique<Impl>(cert, std::move(pages_dir))) {
  Impl* s = impl_.get();
  s->server.set_tcp_nodelay(true);
  s->server.set_keep_alive_timeout(1);
  // Handlers for gates and the slow page block their thread for seconds. A pool this wide leaves
  // threads for the reports and pages that arrive meanwhile, and the short keep-alive frees
  // threads held by idle connections.
  s->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Pages from another origin may read these responses, and no-store makes a repeated load reach
  // the server again rather than a cache.
  s->server.set_default_headers({{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}});

  s->server.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Methods", "GET, POST");
    res.set_header("Access-Control-Allow-Headers", "*");
  });
  s->server.Post(R"(/report/([A-Za-z0-9_.\-]+))", [s](const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, a body that is not valid JSON yields a discarded value. It is
    // still queued and counts as a report.
    Json body = Json::parse(req.body, nullptr, false);
    {
      std::lock_guard lock(s->mu);
      s->reports[req.matches[1]].push_back(std::move(body));
    }
    s->cv.notify_all();
    res.set_content("ok", "text/plain");
  });
  s->server.Get(R"(/gate/([A-Za-z0-9_\-]+))", [s](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    std::unique_lock lock(s->mu);
    // The request hangs until the test opens the gate. The status is the same either way, so a
    // page must look at the body; "timeout" also covers a server that is stopping.
    bool open = s->wait(lock, 20s, [&] { return s->gates.count(name) != 0; });
    res.set_content(open ? "open" : "timeout", "text/plain");
  });
  // Responses the web view does not show: an attachment and a type it
  // cannot display. Each request is kept as a report of its own.
  s->server.Get(R"(/(attachment\.html|data\.bin))", [s](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    {
      std::lock_guard lock(s->mu);
      s->reports["fetched_" + name].push_back(Json::object());
    }
    s->cv.notify_all();
    if (name == "attachment.html") {
      res.set_header("Content-Disposition", "attachment; filename=\"attachment.html\"");
      res.set_content("<!doctype html><title>attachment</title>", "text/html");
    } else {
      res.set_content(std::string(4096, '\x7f'), "application/octet-stream");
    }
  });
  // attachment.html fits this pattern as well, and httplib takes the first handler that matches,
  // so this one must be registered after the one above. The pattern admits no slash, which keeps
  // the name a single file name within pages.
  s->server.Get(R"(/([A-Za-z0-9_\-]+\.(html|js|json)))", [s](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    if (name == "slow.html") {
      std::unique_lock lock(s->mu);
      // The condition is never true, so this is a 3 second delay that releases the lock and ends
      // early at shutdown. The page is then served as usual.
      s->wait(lock, 3s, [] { return false; });
    }
    std::ifstream in(s->pages + "/" + name, std::ios::binary);
    if (!in) {
      res.status = 404;
      return;
    }
    std::stringstream body;
    body << in.rdbuf();
    // As sites serve uploads and previews: the document gets an opaque origin.
    if (req.has_param("sandbox")) res.set_header("Content-Security-Policy", "sandbox allow-scripts");
    res.set_content(body.str(), type_of(name));
  });

  // Listening starts once all handlers are in place, and port_ is set only on success.
  if (s->https.listen()) port_ = s->https.port();
}

// The flag is set under the lock so that no handler can miss it between checking its condition and
// going to sleep. Waking the handlers before stop() keeps a closed gate from holding a thread for
// up to 20 seconds.
PageServer::~PageServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->https.stop();
}

// ---- the CONNECT proxy ---------------------------------------------------------

ConnectProxy::ConnectProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // addr has port 0, so the kernel picks a free one and getsockname reads it back. On failure no
  // acceptor thread is started, and the destructor copes with that.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mu_);
      // Checked under the same lock the destructor takes to set it: a client is either listed in
      // time to be shut down there, or closed here.
      if (stopping_) {
        if (client >= 0) ::close(client);
        return;
      }
      if (client < 0) continue;
      sockets_.push_back(client);
      tunnels_.emplace_back([this, client] { serve(client); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }
  // shutdown wakes the thread blocked in accept4, which then sees stopping_ and returns.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  // The acceptor goes first, because after it no new tunnel can be added and the list can be
  // walked without the lock. The lock must be free during the joins, as serve takes it too.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : tunnels_) t.join();
  // Descriptors are closed after every thread that uses them has ended. Until then their numbers
  // stay taken, so the shutdown calls above cannot hit an unrelated file.
  for (int fd : sockets_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::set<std::string> ConnectProxy::hosts() {
  std::lock_guard lock(mu_);
  return hosts_;
}

void ConnectProxy::serve(int client) {
  // "CONNECT host:port HTTP/1.1", headers, an empty line.
  std::string head;
  char c;
  // Reading one byte at a time stops exactly after the empty line, so bytes meant for the tunnel
  // stay in the socket. The size limit bounds a header that does not end.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(client, &c, 1, 0) != 1) return;
    head.push_back(c);
  }
  std::istringstream first(head.substr(0, head.find("\r\n")));
  std::string method, target;
  first >> method >> target;
  // For "example.test:8443" the port is 8443 and the recorded host "example.test". A missing colon
  // or a port that is not a number gives 0 and is refused below.
  auto colon = target.rfind(':');
  int port = colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
  if (method != "CONNECT" || port <= 0) {
    const char refusal[] = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    (void)::send(client, refusal, sizeof refusal - 1, MSG_NOSIGNAL);
    return;
  }
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The tunnel leads to loopback whatever host was asked for; only the port is taken from the
  // request. Made-up host names therefore work without a lookup.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  {
    // Listing the socket and reading stopping_ in one locked step means the destructor either
    // shuts this socket down or is noticed here.
    std::lock_guard lock(mu_);
    hosts_.insert(target.substr(0, colon));
    if (server >= 0) sockets_.push_back(server);
    if (stopping_) return;
  }
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const char refusal[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)::send(client, refusal, sizeof refusal - 1, MSG_NOSIGNAL);
    return;
  }
  const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (::send(client, ok, sizeof ok - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ok - 1)) return;
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    // A tunnel with no traffic in either direction for 30 seconds ends, as does one whose poll
    // fails.
    if (::poll(fds, 2, 30000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read as well: recv hands over data still buffered, then returns 0
      // or less, which ends the tunnel.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::shutdown(fds[1 - i].fd, SHUT_WR);
        return;
      }
      // send may accept less than it was given, so the rest is offered again until the whole block
      // has gone to the other side.
      for (ssize_t sent = 0; sent < n;) {
        ssize_t m = ::send(fds[1 - i].fd, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += m;
      }
    }
  }
}

std::string PageServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
// Reaches the same server and port as origin(), but the different host name makes it another
// origin to a browser.
std::string PageServer::other_origin() const { return "https://localhost:" + std::to_string(port_); }

std::optional<Json> PageServer::wait_report(const std::string& name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // The reference stays valid while the wait releases the lock, since inserting into a std::map
  // does not move other entries. Asking for an unknown name leaves an empty queue behind.
  auto& list = impl_->reports[name];
  if (!impl_->wait(lock, timeout, [&] { return !list.empty(); })) return std::nullopt;
  // Reports are taken oldest first and each is handed out once, so two waits for one name need two
  // posts.
  Json j = std::move(list.front());
  list.pop_front();
  return j;
}

// Looks without consuming. An empty queue left by wait_report or by taking its last report counts
// as no report.
bool PageServer::has_report(const std::string& name) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->reports.find(name);
  return it != impl_->reports.end() && !it->second.empty();
}

// A gate stays open for the server's lifetime, so it may be opened before the page asks for it.
void PageServer::open_gate(const std::string& name) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->gates.insert(name);
  }
  impl_->cv.notify_all();
}

// ---- AppProcess ---------------------------------------------------------------

AppProcess::AppProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawn(argv, env, fds[1]);
  // Without this the reader would hold a write end open through its own process and not see the
  // end of the app's output.
  close(fds[1]);
  out_fd_ = fds[0];
  // Started after pid_ and out_fd_ are set, because the thread reads both without a lock.
  reader_ = std::thread([this] { read_output(); });
}

AppProcess::~AppProcess() {
  bool running;
  {
    std::lock_guard lock(mu_);
    running = !status_;
  }
  if (running) end_child(pid_);
  // The reader must be done before its descriptor is closed.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
}

void AppProcess::read_output() {
  std::string pending;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_fd_, buf, sizeof buf)) > 0) {
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    // A read may end in the middle of a line. From "ab\ncd" the line "ab" is stored, and "cd"
    // waits in pending for its newline.
    while ((nl = pending.find('\n')) != std::string::npos) {
      {
        std::lock_guard lock(mu_);
        lines_.push_back(pending.substr(0, nl));
      }
      pending.erase(0, nl + 1);
      cv_.notify_all();
    }
  }
  int status = 0;
  // Stays -1 unless the app exited normally, so death by a signal is reported as -1 too.
  int code = -1;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) code = WEXITSTATUS(status);
  if (pid_ > 0) kill(-pid_, SIGKILL);  // the web processes of an app that died
  {
    std::lock_guard lock(mu_);
    // Set after the last line is stored, so whoever sees a status also sees the complete list of
    // lines.
    status_ = code;
  }
  cv_.notify_all();
}

bool AppProcess::has_line(const std::string& needle) {
  std::lock_guard lock(mu_);
  for (const auto& l : lines_) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Matches a substring in any line so far, including those printed before the call. The wait also
// ends when the app does, so a crash fails at once instead of using up the timeout; the second
// search, under the same lock, tells the two cases apart.
bool AppProcess::wait_line(const std::string& needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return status_.has_value();
  }) && [&] {
    for (const auto& l : lines_) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }();
}

std::vector<std::string> AppProcess::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

// Empty means the app was still running at the timeout, in contrast to -1 for an abnormal end.
std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return status_.has_value(); });
  return status_;
}

// ---- the screen -----------------------------------------------------------------

std::string screen_pixel(const std::string& display, const TempDir& dir, int x, int y) {
  std::string shot = dir.file("screen.png");
  run_output({"import", "-window", "root", shot}, {{"DISPLAY", display}});
  // For x 10 and y 20 this is "1x1+10+20". Channels run from 0 to 1, and adding .5 before int()
  // rounds: 0.5 becomes 127.5 + .5 = 128. The result reads like "51,128,0", or is empty if convert
  // printed nothing.
  std::string geometry = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
  std::string out = run_output({"convert", shot, "-crop", geometry, "-format",
                                "%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]", "info:"},
                               {});
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string window_property(const std::string& display, const std::string& title,
                            const std::string& property) {
  return run_output({"xprop", "-name", title, property}, {{"DISPLAY", display}});
}

// Gives nothing both when no window has the title and when its geometry cannot be read, so callers
// can simply poll until a value appears.
std::optional<Geometry> window_geometry(const std::string& display, const std::string& title) {
  test_support::x11::Client x(display);
  auto w = x.find_titled(title);
  auto g = w ? x.geometry(*w) : std::nullopt;
  if (!g) return std::nullopt;
  return Geometry{g->x, g->y, g->width, g->height};
}

}  // namespace e2e
