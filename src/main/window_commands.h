// The page's window commands: control of its own window, further windows on
// the panel's host, and a second copy of the shell.
#pragma once

#include <optional>
#include <string>

#include "frame/frame.h"

namespace shell {

// Async. `op` (text), `width`?, `height`? (numbers); acts on the calling window.
frame::Result<frame::Json> moxel_window_ctl(frame::Invoke& invoke);
// Async. `url` (text), `width`?, `height`? (numbers), `label`?, `title`? (texts).
frame::Result<frame::Json> moxel_open_window(frame::Invoke& invoke);
// Sync. `url` (text): starts a second copy of the shell on that address.
frame::Result<frame::Json> moxel_open_app_window(frame::Invoke& invoke);

// The label of a window the page opens: only ASCII letters, digits, "_" and
// "-" are kept, at most 48 of them; "moxel-game" when none is left.
std::string window_label_for(const std::optional<std::string>& label);

// The `title` argument when given (even empty), else the maker's name.
std::string default_window_title(const std::optional<std::string>& title);

}  // namespace shell
