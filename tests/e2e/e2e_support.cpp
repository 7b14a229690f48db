#include "e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "test_support/env.h"
#include "test_support/x11.h"

namespace e2e {

// ---- PanelServer -------------------------------------------------------------

PanelServer::PanelServer(int port) : server_(E2E_CERT, E2E_KEY) { start(port); }

PanelServer::PanelServer(int port, ExclusivePort) : server_(E2E_CERT, E2E_KEY) {
  server_.http().set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  start(port);
}

std::unique_ptr<PanelServer> PanelServer::exclusive(int port, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    auto s = std::make_unique<PanelServer>(port, ExclusivePort{});
    if (s->ok() || Clock::now() >= deadline) return s;
    s.reset();
    std::this_thread::sleep_for(250ms);
  }
}

void PanelServer::start(int port) {
  server_.http().set_tcp_nodelay(true);
  auto any = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.http().Get(".*", any);
  server_.http().Post(".*", any);
  server_.listen(port);
}

PanelServer::~PanelServer() { stop(); }

void PanelServer::stop() { server_.stop(); }

void PanelServer::page(const std::string& path, std::string html, std::string type) {
  std::lock_guard lock(m_);
  handlers_[path] = [html = std::move(html), type = std::move(type)](const httplib::Request&,
                                                                        httplib::Response& res) {
    res.set_content(html, type.c_str());
  };
}

void PanelServer::handle(const std::string& path, Handler h) {
  std::lock_guard lock(m_);
  handlers_[path] = std::move(h);
}

std::vector<Seen> PanelServer::seen() const {
  std::lock_guard lock(m_);
  return seen_;
}

std::vector<Json> PanelServer::reports() const {
  std::lock_guard lock(m_);
  return reports_;
}

std::optional<Json> PanelServer::wait_report(const std::function<bool(const Json&)>& pred,
                                             std::chrono::milliseconds timeout) {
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

std::optional<Json> PanelServer::wait_report_kind(const std::string& kind, std::chrono::milliseconds timeout) {
  return wait_report([&](const Json& r) { return r.is_object() && r.value("kind", "") == kind; }, timeout);
}

bool PanelServer::wait_request(const std::string& path, std::chrono::milliseconds timeout, std::size_t count) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const Seen& s : seen_) n += s.path == path;
    return n >= count;
  });
}

void PanelServer::serve(const httplib::Request& req, httplib::Response& res) {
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

// ---- pages -------------------------------------------------------------------

const char* const REPORT_JS = R"JS(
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

std::string page_with(const std::string& script, const std::string& head) {
  return "<!doctype html><html><head><meta charset=utf-8>" + head + "<script>" + REPORT_JS +
         "</script></head><body><h1>panel</h1><script>" + script + "</script></body></html>";
}

// ---- Shell -------------------------------------------------------------------

namespace {

// The shell's argument and environment vectors: this process's environment
// with `env` laid over it.
struct ShellArgs {
  ShellArgs(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    envs = test_support::environment_with(env);
    words = {E2E_SHELL};
    words.insert(words.end(), args.begin(), args.end());
    for (auto& a : words) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ShellArgs(const ShellArgs&) = delete;
  ShellArgs& operator=(const ShellArgs&) = delete;

  std::vector<std::string> words, envs;
  std::vector<char*> argv, envp;
};

}  // namespace

Shell::Shell(std::vector<std::string> args, std::map<std::string, std::string> env) {
  std::map<std::string, std::string> over = {
      {"HOME", home_.path()}, {"MOXEL_SIGNIN_DIR", home_ / "signin"}, {"MOXEL_SHARED_SIGNIN", "0"}};
  for (auto& [k, v] : env) over[k] = v;
  ShellArgs launch(args, over);
  auto& argv = launch.argv;
  auto& envp = launch.envp;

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

Shell::~Shell() {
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

std::vector<std::string> Shell::stderr_lines() const {
  std::lock_guard lock(m_);
  return err_;
}

std::string Shell::stderr_text() const {
  std::string s;
  for (auto& l : stderr_lines()) s += l + "\n";
  return s;
}

std::vector<std::string> Shell::stdout_lines() const {
  std::lock_guard lock(m_);
  return out_;
}

std::optional<std::string> Shell::wait_line(const std::string& text, std::chrono::milliseconds timeout) {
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

std::size_t Shell::count_lines(const std::string& text) const {
  std::size_t n = 0;
  for (auto& l : stderr_lines()) n += l.find(text) != std::string::npos;
  return n;
}

std::optional<int> Shell::wait_exit(std::chrono::milliseconds timeout) {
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

void Shell::read_lines(int fd, std::vector<std::string>& into) {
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

// ---- the X display --------------------------------------------------------

std::string run_text(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<XWindow> x_windows() {
  std::vector<XWindow> out;
  test_support::x11::Client x;
  for (test_support::x11::WindowId id : x.tree()) {
    auto name = x.name(id);
    if (!name) continue;
    auto g = x.geometry(id);
    if (!g) continue;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", id);
    out.push_back({hex, *name, g->width, g->height, g->viewable});
  }
  return out;
}

bool screenshot(const std::string& path) {
  return std::system(("import -window root '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

std::optional<std::array<int, 3>> pixel(const std::string& png, int x, int y) {
  std::string text = run_text("convert '" + png + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.b)]' info: 2>/dev/null");
  std::array<int, 3> rgb{};
  if (std::sscanf(text.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) return std::nullopt;
  return rgb;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

std::string artifacts_dir() {
  std::string dir = std::filesystem::current_path().string() + "/e2e-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// ---- the shared sign-in ----------------------------------------------------

void signin_vault_clear() {
  (void)std::system(("secret-tool clear " + SIGNIN_VAULT_ATTRS + " >/dev/null 2>&1").c_str());
}

bool signin_vault_store(const std::string& secret) {
  FILE* p = ::popen(("secret-tool store --label=moxel-e2e " + SIGNIN_VAULT_ATTRS).c_str(), "w");
  if (!p) return false;
  std::fwrite(secret.data(), 1, secret.size(), p);
  return ::pclose(p) == 0;
}

std::optional<std::string> signin_vault_read() {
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

ModeRun run_shell_mode(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       std::chrono::milliseconds timeout) {
  ModeRun run;
  ShellArgs launch(args, env);
  auto& argv = launch.argv;
  auto& envp = launch.envp;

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
