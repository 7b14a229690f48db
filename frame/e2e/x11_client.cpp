// What other X clients do to the app's windows: a drag source of the X
// drag-and-drop protocol (version 5), enough to drop a URI list on a window
// (enter, position, drop, the data, finished), the user's mouse (through the
// XTEST extension) and the window manager's close request.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "harness.h"
#include "test_support/x11.h"

namespace e2e {

namespace {

bool has_property(::Display* dpy, Window w, Atom property) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(dpy, w, property, 0, 1, False, AnyPropertyType, &type, &format, &n,
                                  &after, &data) == Success &&
               type != None;
  if (data) XFree(data);
  return found;
}

void send_client(::Display* dpy, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = dpy;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &e);
  XFlush(dpy);
}

}  // namespace

DropResult drop_uri(const std::string& display, const std::string& title, const std::string& uri, int x,
                    int y) {
  DropResult result;
  test_support::x11::Client client(display);
  ::Display* dpy = client.native();
  if (!dpy) return result;
  Window root = DefaultRootWindow(dpy);
  auto atom = [&](const char* n) { return XInternAtom(dpy, n, False); };
  Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
       status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
       leave = atom("XdndLeave"), selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
       uri_list = atom("text/uri-list"), targets = atom("TARGETS");

  Window target = client.find_titled(title).value_or(None);
  if (target != None && has_property(dpy, target, aware)) {
    result.found = true;
    Window source = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, selection, source, CurrentTime);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy, target, root, x, y, &rx, &ry, &child);

    send_client(dpy, target, enter, static_cast<long>(source), 5L << 24, static_cast<long>(uri_list), 0, 0);
    send_client(dpy, target, position, static_cast<long>(source), 0, (static_cast<long>(rx) << 16) | ry,
                CurrentTime, static_cast<long>(copy));

    enum class Phase { Waiting, Finish } phase = Phase::Waiting;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      if (!XPending(dpy)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == ClientMessage && e.xclient.message_type == status && phase == Phase::Waiting) {
        result.accepted = (e.xclient.data.l[1] & 1) != 0;
        if (result.accepted) {
          send_client(dpy, target, drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
          phase = Phase::Finish;
        } else {
          send_client(dpy, target, leave, static_cast<long>(source), 0, 0, 0, 0);
          done = true;
        }
      } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
        result.finished = true;
        done = true;
      } else if (e.type == SelectionRequest) {
        XSelectionRequestEvent& req = e.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = dpy;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        reply.xselection.property = req.property != None ? req.property : req.target;
        if (req.target == uri_list) {
          std::string body = uri + "\r\n";
          XChangeProperty(dpy, req.requestor, reply.xselection.property, uri_list, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
          result.fetched = true;
        } else if (req.target == targets) {
          Atom list[] = {targets, uri_list};
          XChangeProperty(dpy, req.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(list), 2);
        } else {
          reply.xselection.property = None;
        }
        XSendEvent(dpy, req.requestor, False, NoEventMask, &reply);
        XFlush(dpy);
      }
    }
    if (!done && phase == Phase::Waiting) send_client(dpy, target, leave, static_cast<long>(source), 0, 0, 0, 0);
    XDestroyWindow(dpy, source);
  }
  return result;
}

bool drag_pointer(const std::string& display, const std::string& title, int x0, int y0, int x1, int y1) {
  test_support::x11::Client client(display);
  ::Display* dpy = client.native();
  if (!dpy) return false;
  int event_base, error_base, major, minor;
  Window root = DefaultRootWindow(dpy);
  Window target = XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)
                      ? client.find_titled(title).value_or(None)
                      : None;
  if (target != None) {
    int rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
    Window child;
    XTranslateCoordinates(dpy, target, root, x0, y0, &rx0, &ry0, &child);
    XTranslateCoordinates(dpy, target, root, x1, y1, &rx1, &ry1, &child);
    // Paced like a hand: the toolkit starts a drag only after the pointer
    // moved past its threshold with the button held.
    auto pause = [&](int ms) {
      XSync(dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    XTestFakeMotionEvent(dpy, -1, rx0, ry0, CurrentTime);
    pause(150);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    pause(150);
    constexpr int steps = 25;
    for (int i = 1; i <= steps; ++i) {
      XTestFakeMotionEvent(dpy, -1, rx0 + (rx1 - rx0) * i / steps, ry0 + (ry1 - ry0) * i / steps, CurrentTime);
      pause(40);
    }
    pause(300);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    pause(100);
  }
  return target != None;
}

bool request_close(const std::string& display, const std::string& title) {
  test_support::x11::Client client(display);
  ::Display* dpy = client.native();
  if (!dpy) return false;
  Window target = client.find_titled(title).value_or(None);
  if (target != None) {
    Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    send_client(dpy, target, protocols, static_cast<long>(del), CurrentTime, 0, 0, 0);
  }
  return target != None;
}

}  // namespace e2e
