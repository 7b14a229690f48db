// The page-ready handshake: the flag the panel page raises, the gate
// commands that reveal the main window early, and the watchdog that reveals
// it and closes the splash.
#pragma once

#include <atomic>

#include "frame/frame.h"

namespace shell {

// Set once by moxel_app_ready, never cleared; read by splash_watchdog.
extern std::atomic<bool> PAGE_READY;

frame::Result<frame::Json> moxel_app_ready(frame::Invoke& invoke);
frame::Result<frame::Json> moxel_gate_show(frame::Invoke& invoke);
frame::Result<frame::Json> moxel_gate_open(frame::Invoke& invoke);

// Body of a plain thread: waits 1.5 s, then checks every 100 ms until the
// page is ready or 30 s have passed; logs, shows and focuses the main window
// and closes the splash window.
void splash_watchdog(frame::Window main_window, frame::App app);

}  // namespace shell
