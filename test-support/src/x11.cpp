#include "test_support/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <mutex>

namespace test_support::x11 {

namespace {

// Xlib's own handler ends the process on the first error; a window that
// went away between two requests is an everyday event here.
int ignore_error(::Display*, XErrorEvent*) { return 0; }

// The bytes of a property of this type (AnyPropertyType: any), up to 64 KiB;
// nothing when the window has no such property.
std::optional<std::string> property(::Display* dpy, Window w, Atom name, Atom type, int* format_out = nullptr) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(dpy, w, name, 0, 16384, False, type, &actual, &format, &count, &after, &data) == Success &&
      actual != None && data) {
    // Xlib hands 32-bit items over as longs.
    std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    out.emplace(reinterpret_cast<const char*>(data), count * unit);
    if (format_out) *format_out = format;
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

Client::Client(const std::string& display) {
  static std::once_flag handler;
  std::call_once(handler, [] { XSetErrorHandler(ignore_error); });
  dpy_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
}

Client::~Client() {
  if (dpy_) XCloseDisplay(dpy_);
}

WindowId Client::root() const { return dpy_ ? DefaultRootWindow(dpy_) : 0; }

std::vector<WindowId> Client::tree() {
  std::vector<WindowId> out;
  find([&](WindowId w) {
    if (w != root()) out.push_back(w);
    return false;
  });
  return out;
}

std::optional<WindowId> Client::find(const std::function<bool(WindowId)>& pred) {
  if (!dpy_) return std::nullopt;
  std::function<std::optional<WindowId>(Window)> walk = [&](Window w) -> std::optional<WindowId> {
    if (pred(w)) return w;
    Window root_ret, parent_ret, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy_, w, &root_ret, &parent_ret, &kids, &n)) return std::nullopt;
    std::optional<WindowId> found;
    for (unsigned int i = 0; i < n && !found; ++i) found = walk(kids[i]);
    if (kids) XFree(kids);
    return found;
  };
  return walk(DefaultRootWindow(dpy_));
}

std::optional<WindowId> Client::find_titled(const std::string& title) {
  return find([&](WindowId w) { return net_wm_name(w) == title; });
}

std::string Client::net_wm_name(WindowId w) {
  if (!dpy_) return {};
  Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
  return property(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), utf8).value_or("");
}

std::optional<std::string> Client::name(WindowId w) {
  if (!dpy_) return std::nullopt;
  Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
  if (auto n = property(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), utf8)) return n;
  return property(dpy_, w, XA_WM_NAME, AnyPropertyType);
}

long Client::pid(WindowId w) {
  if (!dpy_) return -1;
  int format = 0;
  auto bytes = property(dpy_, w, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, &format);
  if (!bytes || format != 32 || bytes->size() != sizeof(long)) return -1;
  unsigned long value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return static_cast<long>(value);
}

std::optional<Geometry> Client::geometry(WindowId w) {
  if (!dpy_) return std::nullopt;
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
  Geometry g;
  g.width = a.width;
  g.height = a.height;
  g.viewable = a.map_state == IsViewable;
  Window child;
  if (!XTranslateCoordinates(dpy_, w, a.root, -a.border_width, -a.border_width, &g.x, &g.y, &child)) {
    return std::nullopt;
  }
  return g;
}

}  // namespace test_support::x11
