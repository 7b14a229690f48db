// A small client of the X display for tests and benchmarks: the windows the
// X server holds, found by title or by the process that made them, with
// their geometry and map state. It includes no Xlib header (Xlib's macros
// clash with other headers); native() gives the connection to code that
// speaks Xlib itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace test_support::x11 {

// An X window id (Xlib's Window).
using WindowId = unsigned long;

struct Geometry {
  int x = 0, y = 0;           // its upper-left corner (border included) on the screen
  int width = 0, height = 0;  // inside the border
  bool viewable = false;      // mapped, and every window above it mapped too
};

// One connection to a display. A window that goes away while it is being
// looked at is no error: it is not found, or has no name, pid or geometry.
class Client {
 public:
  // The display named (":N"); with none, that of $DISPLAY.
  explicit Client(const std::string& display = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return dpy_ != nullptr; }
  _XDisplay* native() const { return dpy_; }
  WindowId root() const;

  // Every window below the root, each before the windows below it.
  std::vector<WindowId> tree();
  // The first window of tree() (the root first) that `pred` takes; nothing
  // is asked of the windows after it.
  std::optional<WindowId> find(const std::function<bool(WindowId)>& pred);
  // The first window whose _NET_WM_NAME is `title`.
  std::optional<WindowId> find_titled(const std::string& title);

  // _NET_WM_NAME, or WM_NAME without it; nothing when it has neither.
  std::optional<std::string> name(WindowId w);
  // _NET_WM_NAME alone (UTF-8); empty without it.
  std::string net_wm_name(WindowId w);
  // _NET_WM_PID; -1 without it.
  long pid(WindowId w);
  std::optional<Geometry> geometry(WindowId w);

 private:
  _XDisplay* dpy_ = nullptr;
};

}  // namespace test_support::x11
