// What the end-to-end tests share: an HTTPS panel server in the test
// process, the shell started as a real child process with its standard error
// read line by line, and a look at the X display.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

inline std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "moxel-e2e.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One request the server saw.
struct Seen {
  std::string method, path, query, body;
  std::multimap<std::string, std::string> headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// An HTTPS server on 127.0.0.1 with the e2e certificate. Pages are served by
// path; a page reports to the test with POST /report (a JSON body).
class PanelServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit PanelServer(int port = 0) : server_(E2E_CERT, E2E_KEY) { start(port); }

  // Bound without SO_REUSEPORT, so that no server of another test run can
  // bind the same port beside it and take some of its connections.
  struct ExclusivePort {};
  PanelServer(int port, ExclusivePort) : server_(E2E_CERT, E2E_KEY) {
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    start(port);
  }
  // A server that has `port` to itself; waits up to `wait` while another
  // holds it (give ok() a look).
  static std::unique_ptr<PanelServer> exclusive(int port, std::chrono::milliseconds wait = 60s) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      auto s = std::make_unique<PanelServer>(port, ExclusivePort{});
      if (s->ok() || Clock::now() >= deadline) return s;
      s.reset();
      std::this_thread::sleep_for(250ms);
    }
  }

 private:
  void start(int port) {
    server_.set_tcp_nodelay(true);
    auto any = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Get(".*", any);
    server_.Post(".*", any);
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ > 0) {
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
  }

 public:
  ~PanelServer() { stop(); }

  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path_and_query) const { return origin() + path_and_query; }

  void page(const std::string& path, std::string html, std::string type = "text/html; charset=utf-8") {
    std::lock_guard lock(m_);
    handlers_[path] = [html = std::move(html), type = std::move(type)](const httplib::Request&,
                                                                          httplib::Response& res) {
      res.set_content(html, type.c_str());
    };
  }
  void handle(const std::string& path, Handler h) {
    std::lock_guard lock(m_);
    handlers_[path] = std::move(h);
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }
  std::vector<Json> reports() const {
    std::lock_guard lock(m_);
    return reports_;
  }
  // Waits until a report satisfies pred; gives it.
  std::optional<Json> wait_report(const std::function<bool(const Json&)>& pred,
                                  std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(m_);
    std::optional<Json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const Json& r : reports_) {
        if (pred(r)) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Json> wait_report_kind(const std::string& kind, std::chrono::milliseconds timeout = 30s) {
    return wait_report([&](const Json& r) { return r.is_object() && r.value("kind", "") == kind; }, timeout);
  }
  // Waits until a request for `path` arrived.
  bool wait_request(const std::string& path, std::chrono::milliseconds timeout = 30s, std::size_t count = 1) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const Seen& s : seen_) n += s.path == path;
      return n >= count;
    });
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(m_);
      Seen s{req.method, req.path, "", req.body, {}};
      for (const auto& [k, v] : req.params) s.query += (s.query.empty() ? "" : "&") + k + "=" + v;
      for (const auto& [k, v] : req.headers) {
        std::string lower = k;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s.headers.emplace(lower, v);
      }
      seen_.push_back(s);
      if (req.method == "POST" && req.path == "/report") {
        reports_.push_back(Json::parse(req.body, nullptr, false));
        res.set_content("{}", "application/json");
        cv_.notify_all();
        return;
      }
      auto it = handlers_.find(req.path);
      if (it != handlers_.end()) h = it->second;
      cv_.notify_all();
    }
    if (h) {
      h(req, res);
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
  }

  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Handler> handlers_;
  std::vector<Seen> seen_;
  std::vector<Json> reports_;
};

// A script for test pages: report(kind, data) posts to the panel server.
inline const char* REPORT_JS = R"JS(
function report(kind, data) {
  var body = Object.assign({kind: kind}, data || {});
  return fetch('/report', {method: 'POST', body: JSON.stringify(body)}).catch(function () {});
}
function call(cmd, args) {
  return window.__FRAME__.core.invoke(cmd, args || {}).then(
    function (v) { return {ok: true, value: v}; },
    function (e) { return {ok: false, error: String(e && e.message !== undefined ? e.message : e)}; });
}
)JS";

inline std::string page_with(const std::string& script, const std::string& head = "") {
  return "<!doctype html><html><head><meta charset=utf-8>" + head + "<script>" + REPORT_JS +
         "</script></head><body><h1>panel</h1><script>" + script + "</script></body></html>";
}

// The shell as a child process; its standard error is kept line by line.
class Shell {
 public:
  Shell(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    all["HOME"] = home_.path();
    all["MOXEL_SIGNIN_DIR"] = home_ / "signin";
    all["MOXEL_SHARED_SIGNIN"] = "0";
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envs;
    for (auto& [k, v] : all) envs.push_back(k + "=" + v);

    std::vector<std::string> argv_s = {E2E_SHELL};
    for (auto& a : args) argv_s.push_back(a);
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    int err_pipe[2], out_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    if (::posix_spawn(&pid_, E2E_SHELL, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(err_pipe[1]);
    ::close(out_pipe[1]);
    err_reader_ = std::thread([this, fd = err_pipe[0]] { read_lines(fd, err_); });
    out_reader_ = std::thread([this, fd = out_pipe[0]] { read_lines(fd, out_); });
  }
  ~Shell() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(5s)) {
        ::kill(pid_, SIGKILL);
        wait_exit(5s);
      }
    }
    if (err_reader_.joinable()) err_reader_.join();
    if (out_reader_.joinable()) out_reader_.join();
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "---- shell stderr ----\n%s\n----\n", stderr_text().c_str());
    }
  }

  bool started() const { return pid_ > 0; }
  const TempDir& home() const { return home_; }

  std::vector<std::string> stderr_lines() const {
    std::lock_guard lock(m_);
    return err_;
  }
  std::string stderr_text() const {
    std::string s;
    for (auto& l : stderr_lines()) s += l + "\n";
    return s;
  }
  std::vector<std::string> stdout_lines() const {
    std::lock_guard lock(m_);
    return out_;
  }
  // Waits for a line on standard error containing `text`; gives it.
  std::optional<std::string> wait_line(const std::string& text, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(m_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (auto& l : err_) {
        if (l.find(text) != std::string::npos) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t count_lines(const std::string& text) const {
    std::size_t n = 0;
    for (auto& l : stderr_lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  // Waits for the process to end; its exit status (or -signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s) {
    if (exit_status_) return exit_status_;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return exit_status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  void read_lines(int fd, std::vector<std::string>& into) {
    std::string partial;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        {
          std::lock_guard lock(m_);
          into.push_back(partial.substr(0, nl));
        }
        cv_.notify_all();
        partial.erase(0, nl + 1);
      }
    }
    if (!partial.empty()) {
      std::lock_guard lock(m_);
      into.push_back(partial);
    }
    cv_.notify_all();
    ::close(fd);
  }

  TempDir home_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::thread err_reader_, out_reader_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> err_, out_;
};

// ---- the X display --------------------------------------------------------

inline std::string run_text(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

struct XWindow {
  std::string id;
  std::string name;
  int width = 0, height = 0;
  bool viewable = false;
};

// The top-level client windows with a name, as the X server sees them.
inline std::vector<XWindow> x_windows() {
  std::vector<XWindow> out;
  std::string tree = run_text("xwininfo -root -tree 2>/dev/null");
  size_t pos = 0;
  while ((pos = tree.find("0x", pos)) != std::string::npos) {
    size_t eol = tree.find('\n', pos);
    std::string line = tree.substr(pos, eol - pos);
    pos = eol;
    auto q1 = line.find('"');
    if (q1 == std::string::npos) continue;
    auto q2 = line.find('"', q1 + 1);
    XWindow w;
    w.id = line.substr(0, line.find(' '));
    w.name = line.substr(q1 + 1, q2 - q1 - 1);
    int x, y;
    auto geo = line.find(')', q2);
    if (geo == std::string::npos || std::sscanf(line.c_str() + geo + 1, " %dx%d+%d+%d", &w.width, &w.height, &x, &y) < 2)
      continue;
    std::string stats = run_text("xwininfo -id " + w.id + " -stats 2>/dev/null");
    w.viewable = stats.find("IsViewable") != std::string::npos;
    out.push_back(w);
  }
  return out;
}

// Saves a picture of the whole screen (PNG).
inline bool screenshot(const std::string& path) {
  return std::system(("import -window root '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// The colour of one pixel of a screenshot as (r, g, b); none when unreadable.
inline std::optional<std::array<int, 3>> pixel(const std::string& png, int x, int y) {
  std::string text = run_text("convert '" + png + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.b)]' info: 2>/dev/null");
  std::array<int, 3> rgb{};
  if (std::sscanf(text.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) return std::nullopt;
  return rgb;
}

// Polls until pred holds or the time is up.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// A folder under the build tree where screenshots are kept for a person.
inline std::string artifacts_dir() {
  std::string dir = std::filesystem::current_path().string() + "/e2e-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// ---- the shared sign-in ----------------------------------------------------

// The vault entry that holds the shared sign-in, reached through secret-tool
// in the test session's Secret Service.
inline const std::string SIGNIN_VAULT_ATTRS = "service ir.moxel.desktop.signin username shared";

inline void signin_vault_clear() {
  (void)std::system(("secret-tool clear " + SIGNIN_VAULT_ATTRS + " >/dev/null 2>&1").c_str());
}

inline bool signin_vault_store(const std::string& secret) {
  FILE* p = ::popen(("secret-tool store --label=moxel-e2e " + SIGNIN_VAULT_ATTRS).c_str(), "w");
  if (!p) return false;
  std::fwrite(secret.data(), 1, secret.size(), p);
  return ::pclose(p) == 0;
}

// The stored secret; none when there is no entry.
inline std::optional<std::string> signin_vault_read() {
  FILE* p = ::popen(("secret-tool lookup " + SIGNIN_VAULT_ATTRS + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// No vault entry before a test nor after it.
struct CleanSigninVault {
  CleanSigninVault() { signin_vault_clear(); }
  ~CleanSigninVault() { signin_vault_clear(); }
  CleanSigninVault(const CleanSigninVault&) = delete;
  CleanSigninVault& operator=(const CleanSigninVault&) = delete;
};

// One run of the shell that is expected to end by itself (a command-line
// mode): both streams read to their end, its exit status and how long it
// took. A run still going at the time-out is killed and has no status.
struct ModeRun {
  std::optional<int> exit_status;
  std::string out, err;
  std::chrono::milliseconds elapsed{0};
};

// `env` is laid over this process's environment; nothing is defaulted.
inline ModeRun run_shell_mode(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env,
                              std::chrono::milliseconds timeout = 20s) {
  ModeRun run;
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envs, argv_s = {E2E_SHELL};
  for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, E2E_SHELL, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
    ::close(fd);
  };
  std::thread out_reader(drain, out_pipe[0], std::ref(run.out));
  std::thread err_reader(drain, err_pipe[0], std::ref(run.err));
  if (pid > 0) {
    const auto deadline = start + timeout;
    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  out_reader.join();
  err_reader.join();
  return run;
}

}  // namespace e2e
