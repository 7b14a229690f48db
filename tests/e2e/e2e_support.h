// What the end-to-end tests share: an HTTPS panel server in the test
// process, the shell started as a real child process with its standard error
// read line by line, and a look at the X display (library moxel_e2e_support,
// built once for every end-to-end program).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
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

#include "test_support/files.h"
#include "test_support/https_server.h"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

using test_support::read_file;
// A fresh folder removed at the end of the test.
using test_support::TempDir;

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

  explicit PanelServer(int port = 0);

  // Bound without SO_REUSEPORT, so that no server of another test run can
  // bind the same port beside it and take some of its connections.
  struct ExclusivePort {};
  PanelServer(int port, ExclusivePort);
  // A server that has `port` to itself; waits up to `wait` while another
  // holds it (give ok() a look).
  static std::unique_ptr<PanelServer> exclusive(int port, std::chrono::milliseconds wait = 60s);

  ~PanelServer();

  void stop();
  bool ok() const { return server_.ok(); }
  int port() const { return server_.port(); }
  std::string origin() const { return server_.origin(); }
  std::string url(const std::string& path_and_query) const { return origin() + path_and_query; }

  void page(const std::string& path, std::string html, std::string type = "text/html; charset=utf-8");
  void handle(const std::string& path, Handler h);

  std::vector<Seen> seen() const;
  std::vector<Json> reports() const;
  // Waits until a report satisfies pred; gives it.
  std::optional<Json> wait_report(const std::function<bool(const Json&)>& pred,
                                  std::chrono::milliseconds timeout = 30s);
  std::optional<Json> wait_report_kind(const std::string& kind, std::chrono::milliseconds timeout = 30s);
  // Waits until a request for `path` arrived.
  bool wait_request(const std::string& path, std::chrono::milliseconds timeout = 30s, std::size_t count = 1);

 private:
  void start(int port);
  void serve(const httplib::Request& req, httplib::Response& res);

  test_support::HttpsServer server_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Handler> handlers_;
  std::vector<Seen> seen_;
  std::vector<Json> reports_;
};

// A script for test pages: report(kind, data) posts to the panel server.
extern const char* const REPORT_JS;

std::string page_with(const std::string& script, const std::string& head = "");

// The shell as a child process; its standard error is kept line by line.
class Shell {
 public:
  Shell(std::vector<std::string> args, std::map<std::string, std::string> env = {});
  ~Shell();

  bool started() const { return pid_ > 0; }
  const TempDir& home() const { return home_; }

  std::vector<std::string> stderr_lines() const;
  std::string stderr_text() const;
  std::vector<std::string> stdout_lines() const;
  // Waits for a line on standard error containing `text`; gives it.
  std::optional<std::string> wait_line(const std::string& text, std::chrono::milliseconds timeout = 30s);
  std::size_t count_lines(const std::string& text) const;
  // Waits for the process to end; its exit status (or -signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);

 private:
  void read_lines(int fd, std::vector<std::string>& into);

  TempDir home_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::thread err_reader_, out_reader_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> err_, out_;
};

// ---- the X display --------------------------------------------------------

// What a shell command prints on its standard output.
std::string run_text(const std::string& cmd);

struct XWindow {
  std::string id;
  std::string name;
  int width = 0, height = 0;
  bool viewable = false;
};

// The windows with a name (_NET_WM_NAME, else WM_NAME), as the X server
// holds them.
std::vector<XWindow> x_windows();

// Saves a picture of the whole screen (PNG).
bool screenshot(const std::string& path);

// The colour of one pixel of a screenshot as (r, g, b); none when unreadable.
std::optional<std::array<int, 3>> pixel(const std::string& png, int x, int y);

// Polls until pred holds or the time is up.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// A folder under the build tree where screenshots are kept for a person.
std::string artifacts_dir();

// ---- the shared sign-in ----------------------------------------------------

// The vault entry that holds the shared sign-in, reached through secret-tool
// in the test session's Secret Service.
inline const std::string SIGNIN_VAULT_ATTRS = "service ir.moxel.desktop.signin username shared";

void signin_vault_clear();
bool signin_vault_store(const std::string& secret);
// The stored secret; none when there is no entry.
std::optional<std::string> signin_vault_read();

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
ModeRun run_shell_mode(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       std::chrono::milliseconds timeout = 20s);

}  // namespace e2e
