// What the end-to-end driver needs around the test app: a private display
// with a window manager, test certificates, an HTTPS server for the test
// pages and their reports, the app as a child process, and screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/files.h"

namespace e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A fresh folder, removed with its contents at the end.
using test_support::TempDir;

// A self-signed EC certificate for 127.0.0.1 and localhost.
struct Certificate {
  std::string cert_file;
  std::string key_file;
};
Certificate make_certificate(const TempDir& dir, const std::string& name);

// An Xvfb display of its own with openbox, so that tests running side by side
// do not cover each other's windows or take each other's focus.
class Display {
 public:
  explicit Display(const TempDir& dir);
  ~Display();
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"

 private:
  void start(const TempDir& dir);
  std::string name_;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
};

// The test pages over HTTPS on 127.0.0.1 (any free port) with these routes:
//   GET /NAME          a file of the pages folder; "slow.html" after 3 s;
//                      with ?sandbox, under "Content-Security-Policy: sandbox
//                      allow-scripts" (an opaque origin)
//   GET /attachment.html, /data.bin  a download and a type the web view does
//                      not show; each request is kept as report "fetched_NAME"
//   POST /report/NAME  a page's report (JSON), kept for wait_report
//   GET /gate/NAME     answers once the driver opened that gate (or after 20 s)
class PageServer {
 public:
  PageServer(const Certificate& cert, std::string pages_dir);
  ~PageServer();
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string origin() const;        // https://127.0.0.1:PORT
  std::string other_origin() const;  // https://localhost:PORT, another origin

  std::optional<Json> wait_report(const std::string& name, std::chrono::milliseconds timeout);
  bool has_report(const std::string& name);
  void open_gate(const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// An HTTP proxy on 127.0.0.1 that takes CONNECT requests only and tunnels
// each to 127.0.0.1 at the requested port, whatever the host name: test host
// names reach the test server without the machine's resolver. Every host it
// was asked for is kept.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  bool ok() const { return port_ > 0; }
  std::string url() const;  // http://127.0.0.1:PORT
  std::set<std::string> hosts();

 private:
  void serve(int client);
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> sockets_;
  std::vector<std::thread> tunnels_;
  std::set<std::string> hosts_;
};

// The test app as a child process; its standard output is read line by line.
class AppProcess {
 public:
  AppProcess(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env);
  ~AppProcess();  // ends the app if it still runs

  bool wait_line(const std::string& needle, std::chrono::milliseconds timeout);
  bool has_line(const std::string& needle);
  std::vector<std::string> lines();
  // The exit status, or none when the app still runs after the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  void read_output();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// The colour of one pixel of the screen, as "r,g,b".
std::string screen_pixel(const std::string& display, const TempDir& dir, int x, int y);
// A property of the top-level window with this title, as xprop prints it.
std::string window_property(const std::string& display, const std::string& title,
                            const std::string& property);
// The geometry of the window with this title: where it is on the screen, and
// its width and height.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> window_geometry(const std::string& display, const std::string& title);

// Drags a URI list onto the top-level window with this title, as a drag
// source of the X drag-and-drop protocol would, and drops it at (x, y) of
// the window. Whether the window took the drop, and whether it fetched the
// dropped data and said it was done.
struct DropResult {
  bool found = false;     // a window of that title that takes part in drag and drop
  bool accepted = false;  // it said it would take the drop
  bool fetched = false;   // it asked for the dropped data
  bool finished = false;  // it said it was done
};
DropResult drop_uri(const std::string& display, const std::string& title, const std::string& uri, int x,
                    int y);

// Drags with the mouse (button 1 held) from (x0, y0) to (x1, y1) of the
// window with this title, as a user would. False when there is no such window.
bool drag_pointer(const std::string& display, const std::string& title, int x0, int y0, int x1, int y1);

// Asks the window with this title to close, as the window manager does when
// the user closes it (WM_DELETE_WINDOW). False when there is no such window.
bool request_close(const std::string& display, const std::string& title);

}  // namespace e2e
