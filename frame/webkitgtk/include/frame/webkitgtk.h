// The real backend: windows and web views over GTK 3 and WebKitGTK
// (webkit2gtk-4.1). No GTK or WebKit type appears here.
#pragma once

#include <memory>

#include "frame/backend.h"

namespace frame {

// A backend that runs the GTK main loop on the thread that calls run().
// The process must be able to open a display (DISPLAY or WAYLAND_DISPLAY).
std::unique_ptr<Backend> make_webkitgtk_backend();

}  // namespace frame
