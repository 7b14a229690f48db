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
#include <cstdint>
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
#include "test_support/env.h"
#include "test_support/https_server.h"
#include "test_support/net.h"
#include "test_support/x11.h"

// Last: Xlib's macros (Success, None, Status) would clash with the above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
  std::string base64_bench, url_bench, uri_baseline_bench, frame_bench, reply_clock;
  int runs = 5;
};

Options parse_options(int argc, char** argv) {
  Options o;
  std::map<std::string, std::string*> text = {
      {"--shell", &o.shell},           {"--bare", &o.bare},
      {"--chromium", &o.chromium},     {"--cert-dir", &o.cert_dir},
      {"--work", &o.work},             {"--base64-bench", &o.base64_bench},
      {"--url-bench", &o.url_bench},   {"--uri-baseline-bench", &o.uri_baseline_bench},
      {"--frame-bench", &o.frame_bench}, {"--reply-clock", &o.reply_clock}};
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

// Every process this benchmark holds: its descendants, itself left out. It
// is a subreaper, so what a program starts and leaves behind (Chromium's
// zygotes leave the program's own tree) is still counted here.
std::vector<pid_t> held_processes() {
  std::vector<pid_t> all = process_tree(::getpid());
  all.erase(all.begin());
  return all;
}

// The physical pages a process has mapped now (present in its page tables),
// by page frame number, added to `frames`; from its smaps (the areas that
// hold any) and its pagemap. False when they cannot be read; `zero_frames`
// counts present pages whose frame number the kernel hid (it shows them to
// CAP_SYS_ADMIN only). `pss_kib` gets the process's own PSS.
bool add_frames(pid_t pid, std::vector<std::uint64_t>& frames, std::size_t& zero_frames, long long& pss_kib) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream smaps(dir + "/smaps");
  int pagemap = ::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (!smaps || pagemap < 0) {
    if (pagemap >= 0) ::close(pagemap);
    return false;
  }
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::uint64_t> entries(16384);
  std::uint64_t lo = 0, hi = 0;
  bool read_any = false, ok = true;
  std::string line;
  while (ok && std::getline(smaps, line)) {
    unsigned long long a = 0, b = 0;
    char dash = 0;
    if (std::sscanf(line.c_str(), "%llx%c%llx", &a, &dash, &b) == 3 && dash == '-') {  // an area's first line
      lo = a;
      hi = b;
      continue;
    }
    if (line.rfind("Pss:", 0) == 0) pss_kib += std::atoll(line.c_str() + 4);
    if (line.rfind("Rss:", 0) != 0 || std::atoll(line.c_str() + 4) == 0) continue;
    read_any = true;
    for (std::uint64_t at = lo / page; at < hi / page && ok;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entries.size(), hi / page - at));
      ssize_t got = ::pread(pagemap, entries.data(), n * 8, static_cast<off_t>(at * 8));
      if (got <= 0) {
        ok = false;
        break;
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(got) / 8; ++i) {
        std::uint64_t e = entries[i];
        if (!(e >> 63)) continue;  // not present
        std::uint64_t pfn = e & ((1ull << 55) - 1);
        if (pfn == 0) {
          ++zero_frames;
        } else {
          frames.push_back(pfn);
        }
      }
      at += static_cast<std::uint64_t>(got) / 8;
    }
  }
  ::close(pagemap);
  return ok && (read_any || pss_kib == 0);
}

// The memory of every process the benchmark holds (one program runs at a
// time) in MiB: each physical page mapped by any of them counted once,
// shared between them or not. This is the processes' PSS as if they were
// alone on the machine: PSS itself splits a page shared with any other
// process on the machine, so another program's web views that run meanwhile
// (their library pages are the same) make it smaller. None when a process's
// memory cannot be read; `why` says which.
std::optional<double> held_memory_mib(std::string& why) {
  std::vector<std::uint64_t> frames;
  std::size_t hidden = 0;
  long long pss_total = 0;
  bool any = false;
  // BENCH_PSS_DETAIL=1: each process's PSS and the sums on standard error,
  // to see where a figure comes from.
  const bool detail = std::getenv("BENCH_PSS_DETAIL") != nullptr;
  for (pid_t pid : held_processes()) {
    std::string dir = "/proc/" + std::to_string(pid);
    long long pss = 0;
    if (add_frames(pid, frames, hidden, pss)) {
      any = true;
      pss_total += pss;
      if (detail) {
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        std::fprintf(stderr, "bench: pss %6d %-24s %8.1f MiB\n", pid, name.c_str(), pss / 1024.0);
      }
      continue;
    }
    // A process that ended meanwhile holds no memory; one that is still
    // there and cannot be read makes the sum unknown.
    if (::access(dir.c_str(), F_OK) == 0) {
      std::ifstream stat(dir + "/stat");
      std::string text;
      std::getline(stat, text);
      auto close = text.rfind(')');
      bool zombie = close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
      if (!zombie) {
        why = "memory of pid " + std::to_string(pid) + " not readable";
        return std::nullopt;
      }
    }
  }
  if (!any) {
    why = "no process";
    return std::nullopt;
  }
  if (hidden > 0) {
    why = "page frame numbers hidden (needs CAP_SYS_ADMIN)";
    return std::nullopt;
  }
  std::sort(frames.begin(), frames.end());
  std::size_t unique = static_cast<std::size_t>(std::unique(frames.begin(), frames.end()) - frames.begin());
  double mib = static_cast<double>(unique) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  if (detail) std::fprintf(stderr, "bench: pss sum %.1f MiB, pages counted once %.1f MiB\n", pss_total / 1024.0, mib);
  return mib;
}

struct Child {
  pid_t pid = -1;
  Clock::time_point started;
  std::string run_dir;  // the program's own folders, removed after the run
};

Child spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_over,
            const std::string& log_path) {
  std::vector<std::string> env_s = test_support::environment_with(env_over);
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
// so helpers the program left behind are its children and are ended and
// reaped here too: the next run starts with nothing of this one.
void stop_tree(Child& c) {
  if (c.pid <= 0) return;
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
  for (pid_t p : held_processes()) ::kill(p, SIGKILL);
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

class XProbe {
 public:
  bool ok() const { return x_.ok(); }

  // The viewable 640 x 400 window of the process, or 0.
  ::Window find_splash(pid_t pid) {
    auto splash = [&](test_support::x11::WindowId w) {
      if (x_.pid(w) != pid) return false;
      auto g = x_.geometry(w);
      return g && g->viewable && g->width == 640 && g->height == 400;
    };
    return x_.find(splash).value_or(0);
  }

  // The splash page is painted once its teal background is on screen: the
  // window's own background is black, and nothing else there is teal.
  bool painted(::Window w) {
    const int points[][2] = {{30, 30}, {610, 30}, {30, 370}, {610, 370}};
    for (const auto& p : points) {
      XImage* img = XGetImage(x_.native(), w, p[0], p[1], 1, 1, AllPlanes, ZPixmap);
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
  test_support::x11::Client x_;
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
  PanelServer(const std::string& cert, const std::string& key, int port) : https_(cert, key) {
    httplib::SSLServer& http = https_.http();
    http.set_tcp_nodelay(true);
    http.Get("/app/.*", [](const httplib::Request&, httplib::Response& res) {
      // Cross-origin isolated: the page's clock is finer then.
      res.set_header("Cross-Origin-Opener-Policy", "same-origin");
      res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
      res.set_content(std::string(bench_pages_bench_page_html), "text/html; charset=utf-8");
    });
    http.Get("/bench/bench-download.exe", [](const httplib::Request& req, httplib::Response& res) {
      allow_origin(req, res);
      res.set_content_provider(kDownloadBytes, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const std::string& block = download_block();
                                 std::size_t at = offset % block.size();
                                 std::size_t n = std::min(length, block.size() - at);
                                 return sink.write(block.data() + at, n);
                               });
    });
    http.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
      allow_origin(req, res);
      res.status = 204;
    });
    http.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        reports_.push_back({Json::parse(req.body, nullptr, false), Clock::now()});
      }
      cv_.notify_all();
      res.set_content("{}", "application/json");
    });
    https_.listen(port);
  }
  ~PanelServer() { https_.stop(); }
  bool ok() const { return https_.ok(); }
  std::string origin() const { return https_.origin(); }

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

  test_support::HttpsServer https_;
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
  Child launch(Who who, const std::string& address, const std::map<std::string, std::string>& extra_env = {}) {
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
    for (const auto& [k, v] : extra_env) env[k] = v;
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
    Child c = spawn(args, env, (run / "output.log").string());
    c.run_dir = run.string();
    return c;
  }

  std::string panel(const std::string& query) const {
    return server->origin() + "/app/tolvane?standalone=1&sv=1.0.0.10&" + query;
  }
};

bool make_certificate(Bench& b) {
  fs::create_directories(b.opt.cert_dir);
  b.cert = (fs::path(b.opt.cert_dir) / "cert.pem").string();
  b.key = (fs::path(b.opt.cert_dir) / "key.pem").string();
  if (!test_support::make_certificate(b.cert, b.key)) return false;
  std::string spki = run_text("openssl x509 -in '" + b.cert +
                              "' -pubkey -noout | openssl pkey -pubin -outform der | "
                              "openssl dgst -sha256 -binary | openssl enc -base64");
  while (!spki.empty() && (spki.back() == '\n' || spki.back() == '\r')) spki.pop_back();
  b.spki = spki;
  return true;
}

// ---- figures and the table ------------------------------------------------

// A figure: the median over the runs, each run's own figure taken in a
// fresh process, with the lowest and highest of them.
struct Figure {
  std::optional<double> value;
  std::string why;  // when there is no value
  std::optional<double> lo, hi;
  int runs = 0;
  static Figure na(std::string why) {
    Figure f;
    f.why = std::move(why);
    return f;
  }
  static Figure just(double v) {
    Figure f;
    f.value = v;
    return f;
  }
  // The median of the runs' figures, with their range.
  static Figure over_runs(const std::vector<double>& per_run, const std::string& why_not) {
    if (per_run.empty()) return na(why_not);
    Figure f = just(*median(per_run));
    f.lo = *std::min_element(per_run.begin(), per_run.end());
    f.hi = *std::max_element(per_run.begin(), per_run.end());
    f.runs = static_cast<int>(per_run.size());
    return f;
  }
};

struct Row {
  std::string figure, unit;
  std::string ours_name;
  Figure ours;
  std::string base_name;
  Figure base;
};

std::string format_number(double v, const std::string& unit) {
  char buf[64];
  if (unit == "ms" && v >= 10) std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (unit == "ms") std::snprintf(buf, sizeof buf, "%.3f", v);
  else if (unit == "MiB") std::snprintf(buf, sizeof buf, "%.1f", v);
  else if (unit == "MB/s") std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (unit == "GB/s") std::snprintf(buf, sizeof buf, "%.2f", v);
  else if (unit == "URLs/s") std::snprintf(buf, sizeof buf, "%.2f", v / 1e6);
  else std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

std::string format_value(double v, const std::string& unit) {
  return format_number(v, unit) + " " + (unit == "URLs/s" ? "M URLs/s" : unit);
}

std::string cell(const std::string& name, const Figure& f, const std::string& unit) {
  if (name.empty() && !f.value && f.why.empty()) return "-";
  std::string v = f.value ? format_value(*f.value, unit) : "n/a (" + f.why + ")";
  if (f.value && f.lo && f.hi && f.runs > 1) {
    v += " [" + format_number(*f.lo, unit) + "-" + format_number(*f.hi, unit) + "]";
  }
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
  std::printf("\nratio = ours / baseline (of the medians); times and memory: lower is better, rates: higher is better.\n"
              "[a-b]: the lowest and highest of the runs' own figures, each run a fresh process.\n"
              "MB/s = 10^6 bytes a second, GB/s = 10^9; every rate counts the raw (decoded) bytes.\n");
  std::fflush(stdout);
}

// Lines printed under the table: how a figure was taken, where that matters.
std::vector<std::string> g_notes;

// ---- start and memory ------------------------------------------------------

struct StartSample {
  std::optional<double> splash_ms, load_ms, pss_mib;
  std::string error, pss_why;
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
    s.pss_mib = held_memory_mib(s.pss_why);
  } else {
    s.error = loaded ? loaded->body.value("error", "error") : "no load within 60 s";
  }
  if (splash) splash->finish();
  stop_tree(c);
  fs::remove_all(c.run_dir);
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
    std::string pss_why = "not measured";
    bool pss_unknown = false;
    for (const auto& s : samples[w]) {
      if (s.splash_ms) splash.push_back(*s.splash_ms);
      if (s.load_ms) load.push_back(*s.load_ms);
      if (s.pss_mib) pss.push_back(*s.pss_mib);
      if (s.load_ms && !s.pss_mib) {
        pss_unknown = true;
        pss_why = s.pss_why;
      }
    }
    // A run whose memory could not be read leaves the figure unknown rather
    // than smaller.
    out[w] = {Figure::over_runs(splash, w == Who::Chromium ? "no splash" : "no paint seen"),
              Figure::over_runs(load, "no load"),
              pss_unknown ? Figure::na(pss_why) : Figure::over_runs(pss, pss_why)};
  }
  return out;
}

// ---- in-page figures -----------------------------------------------------------

// Starts the program on an address and gives the page's report of `kind`;
// `after` sees the program's folder before it is removed.
std::optional<Json> page_report(Bench& b, Who who, const std::string& address, const std::string& kind,
                                std::string& error, const std::map<std::string, std::string>& env = {},
                                const std::function<void(const fs::path&)>& after = {}) {
  b.server->clear();
  Child c = b.launch(who, address, env);
  if (c.pid <= 0) {
    error = "did not start";
    return std::nullopt;
  }
  auto r = b.server->wait(kind, 180s);
  stop_tree(c);
  if (after) after(c.run_dir);
  fs::remove_all(c.run_dir);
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

// The answer times reply_clock.c noted, in microseconds.
std::vector<std::uint64_t> reply_times(const fs::path& file) {
  std::vector<std::uint64_t> out;
  std::ifstream f(file, std::ios::binary);
  std::uint64_t count = 0;
  if (!f.read(reinterpret_cast<char*>(&count), sizeof count)) return out;
  out.resize(std::min<std::uint64_t>(count, 1u << 20));
  if (!f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(std::uint64_t)))) {
    out.clear();
  }
  return out;
}

constexpr int kTimedCalls = 2000;

// One program's round trips in milliseconds, natively timed: the intervals
// between the answers to the page's timed calls (the last ones it makes).
std::optional<std::vector<double>> round_trips_once(Bench& b, Who who, std::string& error) {
  std::vector<std::uint64_t> answers;
  auto r = page_report(b, who, b.panel("bench=roundtrip&calls=" + std::to_string(kTimedCalls)), "roundtrip", error,
                       {{"LD_PRELOAD", b.opt.reply_clock},
                        {"MOXEL_BENCH_REPLY_CLOCK", (fs::path(b.opt.work) / "reply-clock.bin").string()}},
                       [&](const fs::path&) {
                         fs::path file = fs::path(b.opt.work) / "reply-clock.bin";
                         answers = reply_times(file);
                         fs::remove(file);
                       });
  if (!r) return std::nullopt;
  if (answers.size() < static_cast<std::size_t>(kTimedCalls)) {
    error = "no native times";
    return std::nullopt;
  }
  std::vector<double> trips;
  for (std::size_t i = answers.size() - kTimedCalls + 1; i < answers.size(); ++i) {
    trips.push_back(static_cast<double>(answers[i] - answers[i - 1]) / 1000.0);
  }
  return trips;
}

struct RoundTrip {
  Figure median, p99;
};

// Fresh processes of each program, in turns; each gives its own median and
// p99, and the figure is the median of those.
std::map<Who, RoundTrip> measure_round_trips(Bench& b, const std::vector<Who>& who) {
  std::map<Who, std::vector<double>> medians, p99s;
  std::map<Who, std::string> errors;
  if (!executable(b.opt.reply_clock)) {
    for (Who w : who) errors[w] = "no native clock";
  } else {
    for (int run = 0; run < b.opt.runs; ++run) {
      for (Who w : who) {
        if (!b.have(w)) continue;
        std::string error;
        auto t = round_trips_once(b, w, error);
        if (!t) {
          errors[w] = error;
          std::fprintf(stderr, "bench: %s round trip: %s\n", who_name(w), error.c_str());
          continue;
        }
        medians[w].push_back(*median(*t));
        p99s[w].push_back(*quantile(*t, 0.99));
      }
    }
  }
  std::map<Who, RoundTrip> out;
  for (Who w : who) {
    std::string why = !b.have(w) ? "not built" : errors.count(w) ? errors[w] : "no times";
    out[w] = {Figure::over_runs(medians[w], why), Figure::over_runs(p99s[w], why)};
  }
  g_notes.push_back("round trip: the time between the program's answers to " + std::to_string(kTimedCalls) +
                    " consecutive page calls, taken natively in microseconds at the engine's reply call "
                    "(bench/reply_clock.c, loaded into both programs); one fresh process a run");
  return out;
}

// MB/s (10^6 raw bytes a second) of the report's median time.
std::optional<double> rate_of(const Json& r) {
  auto m = median(times_of(r));
  double bytes = r.value("bytes", 0.0);
  if (!m || *m <= 0 || bytes <= 0) return std::nullopt;
  return bytes / (*m / 1000.0) / 1e6;
}

// The same page measurement in fresh processes of each program, in turns:
// the median of the runs' rates, with their range.
std::vector<Figure> measure_rates(Bench& b, const std::vector<std::pair<Who, std::string>>& sides,
                                  const std::string& kind, const std::function<std::string(Who, const std::string&)>& address) {
  std::vector<std::vector<double>> rates(sides.size());
  std::vector<std::string> errors(sides.size(), "no times");
  for (int run = 0; run < b.opt.runs; ++run) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      Who w = sides[i].first;
      if (!b.have(w)) {
        errors[i] = "not built";
        continue;
      }
      std::string error;
      auto r = page_report(b, w, address(w, sides[i].second), kind, error);
      std::optional<double> rate = r ? rate_of(*r) : std::nullopt;
      if (!rate) {
        errors[i] = r ? "no times" : error;
        std::fprintf(stderr, "bench: %s %s: %s\n", who_name(w), kind.c_str(), errors[i].c_str());
        continue;
      }
      rates[i].push_back(*rate);
    }
  }
  std::vector<Figure> out;
  for (std::size_t i = 0; i < sides.size(); ++i) out.push_back(Figure::over_runs(rates[i], errors[i]));
  return out;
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
  return Figure::just(it->second[name].get<double>() * scale);
}

// The lines frame_channel_bench prints:
//   round trip of a trivial command, N calls: median X ms, p99 Y ms
//   bare engine round trip,          N calls: median X ms, p99 Y ms
//     framework A MB/s (.. ms a call), bare engine B MB/s (.. ms a call)
// Each run is a fresh process of it (both channels, in turns, in one page).
std::vector<Row> frame_channel_rows(const std::string& path, int runs) {
  std::string why = executable(path) ? "no result" : "not built";
  std::vector<double> fw_median, fw_p99, bare_median, bare_p99, fw_rate, bare_rate;
  for (int run = 0; run < runs && executable(path); ++run) {
    std::string out = run_text("timeout 300 '" + path + "' 2>/dev/null");
    const std::regex trip_fw("round trip of a trivial command[^\\n]*median ([0-9.]+) ms, p99 ([0-9.]+) ms");
    const std::regex trip_bare("bare engine round trip[^\\n]*median ([0-9.]+) ms, p99 ([0-9.]+) ms");
    const std::regex rates("framework ([0-9.]+) MB/s[^\\n]*bare engine ([0-9.]+) MB/s");
    std::smatch fw, bare, rate;
    if (std::regex_search(out, fw, trip_fw) && std::regex_search(out, bare, trip_bare)) {
      fw_median.push_back(std::stod(fw[1].str()));
      fw_p99.push_back(std::stod(fw[2].str()));
      bare_median.push_back(std::stod(bare[1].str()));
      bare_p99.push_back(std::stod(bare[2].str()));
    }
    if (std::regex_search(out, rate, rates)) {
      fw_rate.push_back(std::stod(rate[1].str()));
      bare_rate.push_back(std::stod(rate[2].str()));
    }
  }
  return {
      {"frame test app: command round trip, median", "ms", "frame", Figure::over_runs(fw_median, why),
       "bare script message, null answer", Figure::over_runs(bare_median, why)},
      {"frame test app: command round trip, p99", "ms", "frame", Figure::over_runs(fw_p99, why),
       "bare script message, null answer", Figure::over_runs(bare_p99, why)},
      {"frame test app: 2 MiB argument as base64 text (raw MB/s)", "MB/s", "frame", Figure::over_runs(fw_rate, why),
       "bare script message, answers the length", Figure::over_runs(bare_rate, why)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  XInitThreads();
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
  const std::string chromium_name =
      ::geteuid() == 0 ? "Chromium --app (no sandbox: run as root)" : "Chromium --app";

  const char* warm = " (fresh profile, warm disk cache)";
  // BENCH_ONLY=start,roundtrip,chunk,download measures those figures alone
  // (for profiling one of them); unset, every figure is measured.
  const char* only_env = std::getenv("BENCH_ONLY");
  auto only = [&](const char* name) {
    return !only_env || ("," + std::string(only_env) + ",").find("," + std::string(name) + ",") != std::string::npos;
  };
  if (servers) {
    if (only("start")) {
    std::fprintf(stderr, "bench: starts (%d runs each)...\n", b.opt.runs);
    auto start = measure_start(b);
    const auto& shell = start[Who::Shell];
    rows.push_back({std::string("start to splash first paint") + warm, "ms", "shell", shell.splash,
                    "bare WebKitGTK", start[Who::Bare].splash});
    rows.push_back({std::string("start to panel page loaded") + warm, "ms", "shell", shell.load, "bare WebKitGTK",
                    start[Who::Bare].load});
    rows.push_back({std::string("start to panel page loaded") + warm, "ms", "shell", shell.load, chromium_name,
                    start[Who::Chromium].load});
    rows.push_back({"memory (pages of every process held, each counted once), windows up", "MiB", "shell", shell.pss,
                    "bare WebKitGTK", start[Who::Bare].pss});
    rows.push_back({"memory (pages of every process held, each counted once), windows up", "MiB", "shell", shell.pss,
                    chromium_name, start[Who::Chromium].pss});
    g_notes.push_back(
        "memory: every physical page mapped by any process the benchmark holds, counted once (their "
        "PSS as if alone on the machine: PSS splits pages shared with other programs running "
        "meanwhile); the benchmark is their subreaper, so processes that leave the program's own "
        "tree, as Chromium's zygotes do, are counted; n/a when one of them cannot be read");
    }

    if (only("roundtrip")) {
    std::fprintf(stderr, "bench: command round trip (%d runs each)...\n", b.opt.runs);
    auto rt = measure_round_trips(b, {Who::Shell, Who::Bare});
    rows.push_back({"command round trip, median", "ms", "shell", rt[Who::Shell].median,
                    "bare script message, null answer", rt[Who::Bare].median});
    rows.push_back({"command round trip, p99", "ms", "shell", rt[Who::Shell].p99, "bare script message, null answer",
                    rt[Who::Bare].p99});
    }

    if (only("chunk")) {
    std::fprintf(stderr, "bench: 2 MiB chunk (%d runs each)...\n", b.opt.runs);
    auto chunk = measure_rates(b, {{Who::Shell, ""}, {Who::Bare, ""}}, "chunk",
                               [&](Who, const std::string&) { return b.panel("bench=chunk&size=2097152"); });
    rows.push_back({"2 MiB chunk through the channel, as base64 text (raw MB/s)", "MB/s", "shell", chunk[0],
                    "bare script message + decode + write", chunk[1]});
    }

    if (only("download")) {
    std::fprintf(stderr, "bench: 64 MiB download (%d runs each)...\n", b.opt.runs);
    auto server = download_server(b);
    if (server) {
      // The installer bridge takes addresses on the maker's domain only; in
      // the benchmark's build that is "localhost", on the default port.
      std::string url = "https://localhost/bench/bench-download.exe";
      auto address = [&](Who, const std::string& path) {
        return b.server->origin() + "/app/pelgar-desktop?bench=download&size=" + std::to_string(kDownloadBytes) +
               "&path=" + path + "&url=" + percent_encode(url);
      };
      auto dl = measure_rates(b, {{Who::Shell, "bridge"}, {Who::Bare, "bridge"}, {Who::Bare, "fetch"}}, "download",
                              address);
      rows.push_back({"64 MiB download through the installer bridge (raw MB/s)", "MB/s", "shell", dl[0],
                      "bare fetch + base64 + script message + decode + write", dl[1]});
      rows.push_back({"64 MiB download through the installer bridge (raw MB/s)", "MB/s", "shell", dl[0],
                      "bare fetch alone (ceiling)", dl[2]});
    } else {
      for (const char* base : {"bare fetch + base64 + script message + decode + write", "bare fetch alone (ceiling)"}) {
        rows.push_back({"64 MiB download through the installer bridge (raw MB/s)", "MB/s", "shell",
                        Figure::na("port 443 not available"), base, Figure::na("port 443 not available")});
      }
    }
    }
  } else {
    const char* why = "no HTTPS server";
    for (std::string f : {std::string("start to splash first paint") + warm,
                          std::string("start to panel page loaded") + warm,
                          std::string("memory (pages of every process held, each counted once), windows up"),
                          std::string("command round trip, median"), std::string("command round trip, p99"),
                          std::string("2 MiB chunk through the channel, as base64 text (raw MB/s)"),
                          std::string("64 MiB download through the installer bridge (raw MB/s)")}) {
      rows.push_back({f, "", "shell", Figure::na(why), "baseline", Figure::na(why)});
    }
  }
  b.server.reset();

  if (only("micro")) {
  std::fprintf(stderr, "bench: decode_base64 and URL parse...\n");
  std::string e64;
  auto base64 = gbench_medians(b.opt.base64_bench, "", e64);
  rows.push_back({"decode_base64, 2 MiB chunk (GB/s of decoded bytes)", "GB/s", "decode_base64",
                  counter(base64, "BM_DecodeChunk", "bytes_per_second", 1e-9, e64), "GLib g_base64_decode",
                  counter(base64, "BM_GLibDecodeChunk", "bytes_per_second", 1e-9, e64)});
  rows.push_back({"decode_base64, 2 MiB chunk (GB/s of decoded bytes)", "GB/s", "decode_base64",
                  counter(base64, "BM_DecodeChunk", "bytes_per_second", 1e-9, e64), "memcpy (ceiling)",
                  counter(base64, "BM_MemcpyChunk", "bytes_per_second", 1e-9, e64)});
  std::string eurl, euri;
  auto url = gbench_medians(b.opt.url_bench, "BM_Parse(PanelUrl|ConformanceInputs)", eurl);
  auto uri = gbench_medians(b.opt.uri_baseline_bench, "", euri);
  rows.push_back({"URL parse, the panel address", "URLs/s", "url::parse",
                  counter(url, "BM_ParsePanelUrl", "urls_per_second", 1, eurl), "GLib g_uri_parse (RFC 3986)",
                  counter(uri, "BM_GUriParsePanelUrl", "urls_per_second", 1, euri)});
  rows.push_back({"URL parse, the conformance inputs", "URLs/s", "url::parse",
                  counter(url, "BM_ParseConformanceInputs", "urls_per_second", 1, eurl),
                  "GLib g_uri_parse (RFC 3986)", counter(uri, "BM_GUriParseConformanceInputs", "urls_per_second", 1, euri)});

  // The framework's own channel benchmark (bench/frame), when it is built:
  // its channel against the engine's bare channel in a test app of its own.
  std::fprintf(stderr, "bench: the framework's channel (%d runs)...\n", b.opt.runs);
  for (Row& r : frame_channel_rows(b.opt.frame_bench, b.opt.runs)) rows.push_back(std::move(r));
  }

  std::printf("\nMoxel Tolvane benchmarks (medians of %s runs, each a fresh process, for the process figures)\n\n",
              runs.c_str());
  print_table(rows);
  for (const auto& n : g_notes) std::printf("note: %s\n", n.c_str());
  return 0;
}
