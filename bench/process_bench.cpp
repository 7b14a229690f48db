// The whole-process benchmarks and the table of bench/run. Each figure of
// ours is measured beside its baseline in the same run, as the median of
// several runs, and printed with the ratio ours / baseline. A figure that
// cannot be had prints "n/a" with the reason; nothing here fails on a number.
//
// Programs under measurement: the shell (a build whose panel host is
// 127.0.0.1 and which trusts the benchmark's certificate), the bare WebKitGTK
// program (bare_shell.cpp) and Chromium in app mode, each started cold (fresh
// home, data and cache folders) against the HTTPS panel server in this
// process, which serves bench_page.html.
//
// Runs inside a desktop session (scripts/test-session).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_pages.h"

// Last: Xlib's macros (Success, None, Status) would clash with the above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

double ms_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

std::optional<double> median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::optional<double> quantile(std::vector<double> v, double q) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(q * v.size())) - 1);
  return v[at];
}

std::string run_text(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// ---- options ---------------------------------------------------------------

struct Options {
  std::string shell, bare, chromium, cert_dir, work;
  std::string base64_bench, url_bench, uri_baseline_bench, frame_bench;
  int runs = 5;
};

Options parse_options(int argc, char** argv) {
  Options o;
  std::map<std::string, std::string*> text = {
      {"--shell", &o.shell},           {"--bare", &o.bare},
      {"--chromium", &o.chromium},     {"--cert-dir", &o.cert_dir},
      {"--work", &o.work},             {"--base64-bench", &o.base64_bench},
      {"--url-bench", &o.url_bench},   {"--uri-baseline-bench", &o.uri_baseline_bench},
      {"--frame-bench", &o.frame_bench}};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--runs") {
      o.runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (auto it = text.find(key); it != text.end()) {
      *it->second = argv[i + 1];
    } else {
      std::fprintf(stderr, "process_bench: unknown option %s\n", key.c_str());
      std::exit(2);
    }
  }
  if (o.work.empty()) o.work = (fs::temp_directory_path() / "moxel-bench").string();
  return o;
}

// ---- processes -------------------------------------------------------------

// The process and all its descendants (the web-view and network processes,
// their sandbox helpers), from /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state;
      int ppid;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state != 'Z') {
        children.emplace(ppid, pid);
      }
    }
    ::closedir(d);
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [b, e] = children.equal_range(out[i]);
    for (auto it = b; it != e; ++it) out.push_back(it->second);
  }
  return out;
}

// Proportional set size of the tree in MiB: pages shared between its
// processes are counted once, split between them.
std::optional<double> tree_pss_mib(pid_t root) {
  long long kib = 0;
  bool any = false;
  for (pid_t pid : process_tree(root)) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        kib += std::atoll(line.c_str() + 4);
        any = true;
        break;
      }
    }
  }
  if (!any) return std::nullopt;
  return static_cast<double>(kib) / 1024.0;
}

struct Child {
  pid_t pid = -1;
  Clock::time_point started;
};

Child spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_over,
            const std::string& log_path) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env_over) env[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<std::string> argv_s = args;
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  Child c;
  c.started = Clock::now();
  if (::posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// Ends the program and whatever it started. This process is a subreaper,
// so helpers the program left behind are its children and are reaped here.
void stop_tree(Child& c) {
  if (c.pid <= 0) return;
  std::vector<pid_t> tree = process_tree(c.pid);
  ::kill(c.pid, SIGTERM);
  auto deadline = Clock::now() + 3s;
  bool gone = false;
  while (Clock::now() < deadline) {
    if (::waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
      gone = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!gone) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
  }
  for (pid_t p : tree) {
    if (p != c.pid) ::kill(p, SIGKILL);
  }
  deadline = Clock::now() + 3s;
  while (Clock::now() < deadline) {
    pid_t r = ::waitpid(-1, nullptr, WNOHANG);
    if (r > 0) continue;
    if (r < 0) break;  // no children left
    std::this_thread::sleep_for(10ms);
  }
  c.pid = -1;
}

// ---- the X display: when the splash window shows its page ------------------

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class XProbe {
 public:
  XProbe() {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_) pid_atom_ = XInternAtom(dpy_, "_NET_WM_PID", False);
  }
  ~XProbe() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // The viewable 640 x 400 window of the process, or 0.
  ::Window find_splash(pid_t pid) { return find_in(DefaultRootWindow(dpy_), pid); }

  // The splash page is painted once its teal background is on screen: the
  // window's own background is black, and nothing else there is teal.
  bool painted(::Window w) {
    const int points[][2] = {{30, 30}, {610, 30}, {30, 370}, {610, 370}};
    for (const auto& p : points) {
      XImage* img = XGetImage(dpy_, w, p[0], p[1], 1, 1, AllPlanes, ZPixmap);
      if (!img) continue;
      unsigned long px = XGetPixel(img, 0, 0);
      XDestroyImage(img);
      int r = static_cast<int>((px >> 16) & 0xff), g = static_cast<int>((px >> 8) & 0xff),
          b = static_cast<int>(px & 0xff);
      if (g > r + 40 && b > r + 40) return true;
    }
    return false;
  }

 private:
  ::Window find_in(::Window w, pid_t pid) {
    ::Window root_ret, parent_ret, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy_, w, &root_ret, &parent_ret, &kids, &n)) return 0;
    ::Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
      if (owner(kids[i]) == pid) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable && a.width == 640 &&
            a.height == 400) {
          found = kids[i];
        }
      }
      if (!found) found = find_in(kids[i], pid);
    }
    if (kids) XFree(kids);
    return found;
  }

  pid_t owner(::Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(dpy_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32) {
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  Display* dpy_ = nullptr;
  Atom pid_atom_ = None;
};

// Watches for the splash's first paint from the program's start; gives the
// milliseconds since then, or none when it did not come in time.
class SplashWatch {
 public:
  SplashWatch(pid_t pid, Clock::time_point t0) {
    thread_ = std::thread([this, pid, t0] {
      XProbe x;
      if (!x.ok()) return;
      auto deadline = t0 + 20s;
      ::Window w = 0;
      while (!stop_ && Clock::now() < deadline) {
        if (!w) w = x.find_splash(pid);
        if (w && x.painted(w)) {
          std::lock_guard lock(m_);
          at_ = ms_since(t0, Clock::now());
          return;
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~SplashWatch() { finish(); }
  std::optional<double> finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(m_);
    return at_;
  }
  std::optional<double> wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(m_);
        if (at_) return at_;
      }
      std::this_thread::sleep_for(5ms);
    }
    return finish();
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::optional<double> at_;
  std::thread thread_;
};

// ---- the panel server ----------------------------------------------------------

struct Report {
  Json body;
  Clock::time_point at;
};

constexpr std::size_t kDownloadBytes = 64u << 20;

const std::string& download_block() {
  static const std::string block = [] {
    std::string b(1u << 20, '\0');
    std::mt19937 rng(7);
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return block;
}

class PanelServer {
 public:
  PanelServer(const std::string& cert, const std::string& key, int port) : server_(cert.c_str(), key.c_str()) {
    server_.set_tcp_nodelay(true);
    server_.Get("/app/.*", [](const httplib::Request&, httplib::Response& res) {
      // Cross-origin isolated: the page's clock is finer then.
      res.set_header("Cross-Origin-Opener-Policy", "same-origin");
      res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
      res.set_content(std::string(bench_pages_bench_page_html), "text/html; charset=utf-8");
    });
    server_.Get("/bench/bench-download.exe", [](const httplib::Request& req, httplib::Response& res) {
      allow_origin(req, res);
      res.set_content_provider(kDownloadBytes, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const std::string& block = download_block();
                                 std::size_t at = offset % block.size();
                                 std::size_t n = std::min(length, block.size() - at);
                                 return sink.write(block.data() + at, n);
                               });
    });
    server_.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
      allow_origin(req, res);
      res.status = 204;
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        reports_.push_back({Json::parse(req.body, nullptr, false), Clock::now()});
      }
      cv_.notify_all();
      res.set_content("{}", "application/json");
    });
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
  ~PanelServer() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  bool ok() const { return port_ > 0; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  void clear() {
    std::lock_guard lock(m_);
    reports_.clear();
  }
  // The first report of that kind (or an "error" report) within the time.
  std::optional<Report> wait(const std::string& kind, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    std::optional<Report> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const Report& r : reports_) {
        if (!r.body.is_object()) continue;
        std::string k = r.body.value("kind", "");
        if (k == kind || k == "error") {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  static void allow_origin(const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    if (origin.empty()) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Vary", "Origin");
  }

  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

// ---- the programs ----------------------------------------------------------

enum class Who { Shell, Bare, Chromium };

const char* who_name(Who w) {
  switch (w) {
    case Who::Shell: return "shell";
    case Who::Bare: return "bare";
    case Who::Chromium: return "chromium";
  }
  return "?";
}

struct Bench {
  Options opt;
  std::string cert, key, spki;
  std::unique_ptr<PanelServer> server;
  int serial = 0;

  bool have(Who w) const {
    switch (w) {
      case Who::Shell: return executable(opt.shell);
      case Who::Bare: return executable(opt.bare);
      case Who::Chromium: return executable(opt.chromium);
    }
    return false;
  }

  // Starts the program cold on the address: every folder it keeps data in
  // is new.
  Child launch(Who who, const std::string& address) {
    fs::path run = fs::path(opt.work) / (std::string(who_name(who)) + "-" + std::to_string(++serial));
    fs::remove_all(run);
    for (const char* sub : {"home", "data", "cache", "config", "tmp", "signin", "profile"}) {
      fs::create_directories(run / sub);
    }
    std::map<std::string, std::string> env = {
        {"HOME", (run / "home").string()},         {"XDG_DATA_HOME", (run / "data").string()},
        {"XDG_CACHE_HOME", (run / "cache").string()}, {"XDG_CONFIG_HOME", (run / "config").string()},
        {"TMPDIR", (run / "tmp").string()},        {"MOXEL_SIGNIN_DIR", (run / "signin").string()},
        {"MOXEL_SHARED_SIGNIN", "0"}};
    std::vector<std::string> args;
    switch (who) {
      case Who::Shell:
        args = {opt.shell, address};
        break;
      case Who::Bare:
        args = {opt.bare, "--panel", address, "--cert", cert};
        break;
      case Who::Chromium:
        args = {opt.chromium,
                "--app=" + address,
                "--user-data-dir=" + (run / "profile").string(),
                "--no-first-run",
                "--no-default-browser-check",
                "--disable-background-networking",
                "--disable-component-update",
                "--disable-sync",
                "--password-store=basic",
                "--ignore-certificate-errors-spki-list=" + spki};
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        break;
    }
    return spawn(args, env, (run / "output.log").string());
  }

  std::string panel(const std::string& query) const {
    return server->origin() + "/app/tolvane?standalone=1&sv=1.0.0.10&" + query;
  }
};

bool make_certificate(Bench& b) {
  fs::create_directories(b.opt.cert_dir);
  b.cert = (fs::path(b.opt.cert_dir) / "cert.pem").string();
  b.key = (fs::path(b.opt.cert_dir) / "key.pem").string();
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                    b.key + "' -out '" + b.cert + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  std::string spki = run_text("openssl x509 -in '" + b.cert +
                              "' -pubkey -noout | openssl pkey -pubin -outform der | "
                              "openssl dgst -sha256 -binary | openssl enc -base64");
  while (!spki.empty() && (spki.back() == '\n' || spki.back() == '\r')) spki.pop_back();
  b.spki = spki;
  return true;
}

// ---- figures and the table ------------------------------------------------

struct Figure {
  std::optional<double> value;
  std::string why;  // when there is no value
  static Figure na(std::string why) { return {std::nullopt, std::move(why)}; }
  static Figure of(std::optional<double> v, const std::string& why_not) {
    return v ? Figure{v, ""} : na(why_not);
  }
};

struct Row {
  std::string figure, unit;
  std::string ours_name;
  Figure ours;
  std::string base_name;
  Figure base;
};

std::string format_value(double v, const std::string& unit) {
  char buf[64];
  if (unit == "ms" && v >= 10) std::snprintf(buf, sizeof buf, "%.0f ms", v);
  else if (unit == "ms") std::snprintf(buf, sizeof buf, "%.3f ms", v);
  else if (unit == "MiB") std::snprintf(buf, sizeof buf, "%.1f MiB", v);
  else if (unit == "MB/s") std::snprintf(buf, sizeof buf, "%.0f MB/s", v);
  else if (unit == "GB/s") std::snprintf(buf, sizeof buf, "%.2f GB/s", v);
  else if (unit == "URLs/s") std::snprintf(buf, sizeof buf, "%.2f M URLs/s", v / 1e6);
  else std::snprintf(buf, sizeof buf, "%.3g %s", v, unit.c_str());
  return buf;
}

std::string cell(const std::string& name, const Figure& f, const std::string& unit) {
  if (name.empty() && !f.value && f.why.empty()) return "-";
  std::string v = f.value ? format_value(*f.value, unit) : "n/a (" + f.why + ")";
  return name.empty() ? v : name + ": " + v;
}

void print_table(const std::vector<Row>& rows) {
  std::vector<std::array<std::string, 4>> lines;
  lines.push_back({"figure", "ours", "baseline", "ratio"});
  for (const Row& r : rows) {
    std::string ratio = "-";
    if (r.ours.value && r.base.value && *r.base.value != 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f", *r.ours.value / *r.base.value);
      ratio = buf;
    }
    lines.push_back({r.figure, cell(r.ours_name, r.ours, r.unit), cell(r.base_name, r.base, r.unit), ratio});
  }
  std::array<std::size_t, 4> width{};
  auto columns = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (const auto& l : lines) {
    for (int i = 0; i < 4; ++i) width[i] = std::max(width[i], columns(l[i]));
  }
  auto print_line = [&](const std::array<std::string, 4>& l) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
      out += l[i];
      if (i < 3) out += std::string(width[i] - columns(l[i]) + 2, ' ');
    }
    std::printf("%s\n", out.c_str());
  };
  print_line(lines[0]);
  std::size_t total = width[0] + width[1] + width[2] + width[3] + 6;
  std::printf("%s\n", std::string(total, '-').c_str());
  for (std::size_t i = 1; i < lines.size(); ++i) print_line(lines[i]);
  std::printf("\nratio = ours / baseline; times and memory: lower is better, rates: higher is better.\n");
  std::fflush(stdout);
}

// ---- cold start and memory -------------------------------------------------

struct StartSample {
  std::optional<double> splash_ms, load_ms, pss_mib;
  std::string error;
};

StartSample start_once(Bench& b, Who who) {
  StartSample s;
  b.server->clear();
  Child c = b.launch(who, b.panel("bench=start&run=" + std::to_string(b.serial + 1)));
  if (c.pid <= 0) {
    s.error = "did not start";
    return s;
  }
  std::optional<SplashWatch> splash;
  if (who != Who::Chromium) splash.emplace(c.pid, c.started);
  auto loaded = b.server->wait("loaded", 60s);
  if (loaded && loaded->body.value("kind", "") == "loaded") {
    s.load_ms = ms_since(c.started, loaded->at);
    if (splash) s.splash_ms = splash->wait(10s);
    // Both windows stand: the splash with its page, the main window (hidden)
    // with the panel page loaded. Let the processes settle, then count.
    std::this_thread::sleep_for(1500ms);
    s.pss_mib = tree_pss_mib(c.pid);
  } else {
    s.error = loaded ? loaded->body.value("error", "error") : "no load within 60 s";
  }
  if (splash) splash->finish();
  stop_tree(c);
  return s;
}

struct StartFigures {
  Figure splash, load, pss;
};

std::map<Who, StartFigures> measure_start(Bench& b) {
  std::map<Who, std::vector<StartSample>> samples;
  std::vector<Who> all = {Who::Shell, Who::Bare, Who::Chromium};
  // One warm-up round (disk caches), then the runs, interleaved.
  for (int round = 0; round <= b.opt.runs; ++round) {
    for (Who w : all) {
      if (!b.have(w)) continue;
      StartSample s = start_once(b, w);
      if (!s.error.empty()) std::fprintf(stderr, "bench: %s start: %s\n", who_name(w), s.error.c_str());
      if (round > 0) samples[w].push_back(s);
    }
  }
  std::map<Who, StartFigures> out;
  for (Who w : all) {
    if (!b.have(w)) {
      const char* why = w == Who::Chromium ? "not installed" : "not built";
      out[w] = {Figure::na(why), Figure::na(why), Figure::na(why)};
      continue;
    }
    std::vector<double> splash, load, pss;
    for (const auto& s : samples[w]) {
      if (s.splash_ms) splash.push_back(*s.splash_ms);
      if (s.load_ms) load.push_back(*s.load_ms);
      if (s.pss_mib) pss.push_back(*s.pss_mib);
    }
    out[w] = {Figure::of(median(splash), w == Who::Chromium ? "no splash" : "no paint seen"),
              Figure::of(median(load), "no load"), Figure::of(median(pss), "not measured")};
  }
  return out;
}

// ---- in-page figures -----------------------------------------------------------

// Starts the program on an address and gives the page's report of `kind`.
std::optional<Json> page_report(Bench& b, Who who, const std::string& address, const std::string& kind,
                                std::string& error) {
  b.server->clear();
  Child c = b.launch(who, address);
  if (c.pid <= 0) {
    error = "did not start";
    return std::nullopt;
  }
  auto r = b.server->wait(kind, 180s);
  stop_tree(c);
  if (!r) {
    error = "no report";
    return std::nullopt;
  }
  if (r->body.value("kind", "") != kind) {
    error = r->body.value("error", "error");
    return std::nullopt;
  }
  return r->body;
}

std::vector<double> times_of(const Json& report) {
  std::vector<double> out;
  if (report.contains("times") && report["times"].is_array()) {
    for (const auto& t : report["times"]) {
      if (t.is_number()) out.push_back(t.get<double>());
    }
  }
  return out;
}

struct RoundTrip {
  Figure median, p99;
};

// Lines printed under the table: how a figure was taken, where that matters.
std::vector<std::string> g_notes;

RoundTrip measure_round_trip(Bench& b, Who who) {
  if (!b.have(who)) return {Figure::na("not built"), Figure::na("not built")};
  std::string error;
  auto r = page_report(b, who, b.panel("bench=roundtrip"), "roundtrip", error);
  if (!r) return {Figure::na(error), Figure::na(error)};
  auto t = times_of(*r);
  int batch = r->value("batch", 1);
  char buf[200];
  std::snprintf(buf, sizeof buf, "%s round trip: %zu timings; the page's clock steps %.3f ms%s", who_name(who),
                t.size(), r->value("clock_step_ms", 0.0),
                batch > 1 ? ", so each timing is a run of 10 calls divided by 10" : "");
  g_notes.push_back(buf);
  return {Figure::of(median(t), "no times"), Figure::of(quantile(t, 0.99), "no times")};
}

// MB/s (10^6 bytes per second) of the report's median time.
Figure rate_of(const std::optional<Json>& r, const std::string& error) {
  if (!r) return Figure::na(error);
  auto m = median(times_of(*r));
  double bytes = r->value("bytes", 0.0);
  if (!m || *m <= 0 || bytes <= 0) return Figure::na("no times");
  return Figure{bytes / (*m / 1000.0) / 1e6, ""};
}

Figure measure_chunk(Bench& b, Who who) {
  if (!b.have(who)) return Figure::na("not built");
  std::string error;
  auto r = page_report(b, who, b.panel("bench=chunk&size=2097152"), "chunk", error);
  return rate_of(r, error);
}

// The download's own server on the default port, which the installer
// bridge needs; another program may hold the port for a while.
std::unique_ptr<PanelServer> download_server(const Bench& b) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto server = std::make_unique<PanelServer>(b.cert, b.key, 443);
    if (server->ok()) return server;
    std::this_thread::sleep_for(500ms);
  }
  return nullptr;
}

Figure measure_download(Bench& b, Who who) {
  if (!b.have(who)) return Figure::na("not built");
  auto server = download_server(b);
  if (!server) return Figure::na("port 443 not available");
  // The installer bridge takes addresses on the maker's domain only; in the
  // benchmark's build that is "localhost", on the default port.
  std::string url = "https://localhost/bench/bench-download.exe";
  std::string address = b.server->origin() + "/app/pelgar-desktop?bench=download&size=" +
                        std::to_string(kDownloadBytes) + "&url=" + percent_encode(url);
  std::string error;
  auto r = page_report(b, who, address, "download", error);
  return rate_of(r, error);
}

// ---- Google Benchmark programs -------------------------------------------

// Median aggregates by run name: the benchmark's JSON with its counters.
std::map<std::string, Json> gbench_medians(const std::string& path, const std::string& filter, std::string& error) {
  std::map<std::string, Json> out;
  if (!executable(path)) {
    error = "not built";
    return out;
  }
  std::string cmd = "'" + path + "' --benchmark_format=json --benchmark_repetitions=5 "
                    "--benchmark_report_aggregates_only=true --benchmark_min_time=0.2";
  if (!filter.empty()) cmd += " '--benchmark_filter=" + filter + "'";
  cmd += " 2>/dev/null";
  Json j = Json::parse(run_text(cmd), nullptr, false);
  if (!j.is_object() || !j.contains("benchmarks")) {
    error = "no result";
    return out;
  }
  for (const auto& bm : j["benchmarks"]) {
    if (bm.value("aggregate_name", "") == "median") out[bm.value("run_name", "")] = bm;
  }
  if (out.empty()) error = "no result";
  return out;
}

Figure counter(const std::map<std::string, Json>& m, const std::string& run, const std::string& name, double scale,
               const std::string& error) {
  auto it = m.find(run);
  if (it == m.end() || !it->second.contains(name) || !it->second[name].is_number()) {
    return Figure::na(error.empty() ? "no result" : error);
  }
  return Figure{it->second[name].get<double>() * scale, ""};
}

// The lines frame_channel_bench prints:
//   round trip of a trivial command, N calls: median X ms, p99 Y ms
//   bare engine round trip,          N calls: median X ms, p99 Y ms
//     framework A MB/s (.. ms a call), bare engine B MB/s (.. ms a call)
std::vector<Row> frame_channel_rows(const std::string& path) {
  std::string why;
  std::smatch fw, bare, rate;
  std::string out;
  if (!executable(path)) {
    why = "not built";
  } else {
    out = run_text("timeout 300 '" + path + "' 2>/dev/null");
    const std::regex trip_fw("round trip of a trivial command[^\\n]*median ([0-9.]+) ms, p99 ([0-9.]+) ms");
    const std::regex trip_bare("bare engine round trip[^\\n]*median ([0-9.]+) ms, p99 ([0-9.]+) ms");
    const std::regex rates("framework ([0-9.]+) MB/s[^\\n]*bare engine ([0-9.]+) MB/s");
    if (!std::regex_search(out, fw, trip_fw) || !std::regex_search(out, bare, trip_bare)) why = "no result";
    std::regex_search(out, rate, rates);
  }
  auto num = [&](const std::smatch& m, std::size_t i, const std::string& missing) {
    return m.size() > i ? Figure{std::stod(m[i].str()), ""} : Figure::na(missing);
  };
  const std::string rate_why = why.empty() ? "no result" : why;
  return {
      {"frame test app: command round trip, median", "ms", "frame", num(fw, 1, why), "bare script message",
       num(bare, 1, why)},
      {"frame test app: command round trip, p99", "ms", "frame", num(fw, 2, why), "bare script message",
       num(bare, 2, why)},
      {"frame test app: 2 MiB base64 text argument", "MB/s", "frame", num(rate, 1, rate_why),
       "bare script message", num(rate, 2, rate_why)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  XInitThreads();
  XSetErrorHandler(ignore_x_error);  // a window that goes away between two calls
  ::signal(SIGPIPE, SIG_IGN);
  Bench b;
  b.opt = parse_options(argc, argv);
  fs::create_directories(b.opt.work);
  std::vector<Row> rows;

  bool servers = make_certificate(b);
  if (servers) {
    b.server = std::make_unique<PanelServer>(b.cert, b.key, 0);
    servers = b.server->ok();
  }
  std::string runs = std::to_string(b.opt.runs);

  if (servers) {
    std::fprintf(stderr, "bench: cold starts (%d runs each)...\n", b.opt.runs);
    auto start = measure_start(b);
    const auto& shell = start[Who::Shell];
    rows.push_back({"cold start to splash first paint", "ms", "shell", shell.splash, "bare WebKitGTK",
                    start[Who::Bare].splash});
    rows.push_back({"cold start to panel page loaded", "ms", "shell", shell.load, "bare WebKitGTK",
                    start[Who::Bare].load});
    rows.push_back({"cold start to panel page loaded", "ms", "shell", shell.load, "Chromium --app",
                    start[Who::Chromium].load});
    rows.push_back({"memory (PSS of all processes), windows up", "MiB", "shell", shell.pss, "bare WebKitGTK",
                    start[Who::Bare].pss});
    rows.push_back({"memory (PSS of all processes), windows up", "MiB", "shell", shell.pss, "Chromium --app",
                    start[Who::Chromium].pss});

    std::fprintf(stderr, "bench: command round trip...\n");
    auto rt_shell = measure_round_trip(b, Who::Shell);
    auto rt_bare = measure_round_trip(b, Who::Bare);
    rows.push_back({"command round trip, median", "ms", "shell", rt_shell.median, "bare script message",
                    rt_bare.median});
    rows.push_back({"command round trip, p99", "ms", "shell", rt_shell.p99, "bare script message", rt_bare.p99});

    std::fprintf(stderr, "bench: 2 MiB chunk and 64 MiB download...\n");
    rows.push_back({"2 MiB base64 chunk through the channel", "MB/s", "shell", measure_chunk(b, Who::Shell),
                    "bare script message", measure_chunk(b, Who::Bare)});
    rows.push_back({"64 MiB download through the installer bridge", "MB/s", "shell",
                    measure_download(b, Who::Shell), "bare fetch, no hand-over",
                    measure_download(b, Who::Bare)});
  } else {
    const char* why = "no HTTPS server";
    for (const char* f : {"cold start to splash first paint", "cold start to panel page loaded",
                          "memory (PSS of all processes), windows up", "command round trip, median",
                          "command round trip, p99", "2 MiB base64 chunk through the channel",
                          "64 MiB download through the installer bridge"}) {
      rows.push_back({f, "", "shell", Figure::na(why), "baseline", Figure::na(why)});
    }
  }
  b.server.reset();

  std::fprintf(stderr, "bench: decode_base64 and URL parse...\n");
  std::string e64;
  auto base64 = gbench_medians(b.opt.base64_bench, "", e64);
  rows.push_back({"decode_base64, 2 MiB chunk (base64 text read)", "GB/s", "decode_base64",
                  counter(base64, "BM_DecodeChunk", "bytes_per_second", 1e-9, e64), "memcpy",
                  counter(base64, "BM_MemcpyChunk", "bytes_per_second", 1e-9, e64)});
  std::string eurl, euri;
  auto url = gbench_medians(b.opt.url_bench, "BM_Parse(PanelUrl|ConformanceInputs)", eurl);
  auto uri = gbench_medians(b.opt.uri_baseline_bench, "", euri);
  rows.push_back({"URL parse, the panel address", "URLs/s", "url::parse",
                  counter(url, "BM_ParsePanelUrl", "urls_per_second", 1, eurl), "GLib g_uri_parse",
                  counter(uri, "BM_GUriParsePanelUrl", "urls_per_second", 1, euri)});
  rows.push_back({"URL parse, the conformance inputs", "URLs/s", "url::parse",
                  counter(url, "BM_ParseConformanceInputs", "urls_per_second", 1, eurl), "GLib g_uri_parse",
                  counter(uri, "BM_GUriParseConformanceInputs", "urls_per_second", 1, euri)});

  // The framework's own channel benchmark (bench/frame), when it is built:
  // its channel against the engine's bare channel in a test app of its own.
  std::fprintf(stderr, "bench: the framework's channel...\n");
  for (Row& r : frame_channel_rows(b.opt.frame_bench)) rows.push_back(std::move(r));

  std::printf("\nMoxel Tolvane benchmarks (medians of %s runs for the process figures)\n\n", runs.c_str());
  print_table(rows);
  for (const auto& n : g_notes) std::printf("note: %s\n", n.c_str());
  return 0;
}
