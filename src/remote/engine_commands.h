// Page commands that drive the remote-desktop engine. They serve only the
// remote-desktop build; every other build answers "not the remote-desktop app".
// All four are asynchronous: they run on a runtime worker and the child
// processes run inside the body, blocking that worker until they end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "remote/engine_scripts.h"

namespace shell {

inline constexpr const char* kNotRemoteDesktopApp = "not the remote-desktop app";
inline constexpr const char* kEngineNotInstalled = "engine not installed";
inline constexpr const char* kBadPassword = "bad password";

// Runs "powershell -NoProfile -NonInteractive -Command <script>" without a
// window and waits; the exit status is not looked at.
os::Status run_powershell(const std::string& script);

// Page commands: none -> null.
frame::Result<frame::Json> moxel_rd_start(frame::Invoke& invoke);
// password (text) -> null.
frame::Result<frame::Json> moxel_rd_set_password(frame::Invoke& invoke);
// none -> null.
frame::Result<frame::Json> moxel_rd_new_password(frame::Invoke& invoke);
// none -> EngineInfo object.
frame::Result<frame::Json> moxel_rd_info(frame::Invoke& invoke);

// The same bodies with the panel address their gate reads given; the page
// commands above pass the build's PANEL_URL.
frame::Result<frame::Json> rd_start(frame::Invoke& invoke, std::string_view panel_url);
frame::Result<frame::Json> rd_set_password(frame::Invoke& invoke, std::string_view panel_url);
frame::Result<frame::Json> rd_new_password(frame::Invoke& invoke, std::string_view panel_url);
frame::Result<frame::Json> rd_info(frame::Invoke& invoke, std::string_view panel_url);

}  // namespace shell
