// The signed-out watch: when the sign-in folder's "signed-out-at" marker is
// newer than the value this app last acted on (another app, the command-line
// mode or moxel_signin_forget signed out everywhere), this app clears its
// browsing data and opens the start address again.
#pragma once

#include <string>

#include "frame/frame.h"

namespace shell {

// One tick. A newer marker is acted on once (one clear, one navigation to
// the start address, one log line) however many ticks race for it. True
// means keep watching: the navigation was accepted, or the web view still
// answers for its address.
bool check_signed_out_elsewhere(frame::WebView main, const std::string& start_address);

// Thread body: a tick every 1.5 s (the first 1.5 s after start) until a tick
// answers false.
void signout_watch_loop(frame::WebView main, std::string start_address);

// The main window's listener: a tick when the window gains focus.
void on_main_window_event(frame::WebView main, const std::string& start_address,
                          const frame::WindowEvent& event);

// When shared sign-in is on: adds the focus listener to the main window and
// starts the watcher thread, both with their own copy of the start address.
// False (nothing installed) when it is off.
bool install_signout_watch(frame::Window main, std::string start_address);

}  // namespace shell
