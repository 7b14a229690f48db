// The app's own update: start the installer the page downloaded into
// UpdateSlot, answer its path, and end the app 0.9 seconds later.
#pragma once

#include <chrono>
#include <filesystem>

#include "frame/frame.h"
#include "main/download_slots.h"
#include "os/process.h"

namespace shell {

inline constexpr const char* kIncompleteDownload = "incomplete download";
inline constexpr const char* kSizeMismatch = "size mismatch";
inline constexpr const char* kFailedToStartInstaller = "Failed to start installer: ";
inline constexpr std::chrono::nanoseconds kUpdateExitDelay{900'000'000};

// The child that runs the update, chosen by the file name's suffix in any
// letter case: ".exe"/".msi" through "cmd /C start", ".appimage" run as is,
// anything else handed to "xdg-open". Standard output and error go to the
// null device.
os::Command update_command(const std::filesystem::path& installer);

// Checks the download in the update slot and starts it: the download stays
// as it is, and a copy of it in a new run folder is checked and run. Gives
// the started copy's path, or the error text (the copy is then gone). Does
// not start the exit thread.
os::Result<std::filesystem::path> start_update(UpdateSlot& slot);

// Body of the update-exit thread: sleeps 0.9 s, then asks the event loop to
// end with exit code 0.
void exit_after_update(frame::App app);

// Page command (synchronous): no arguments -> the installer's path.
frame::Result<frame::Json> moxel_update_install(frame::Invoke& invoke);

}  // namespace shell
