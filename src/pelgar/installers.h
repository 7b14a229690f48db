// Silent runs of the maker's other desktop apps' installers, downloaded by
// the page into PelgarSlot.
#pragma once

#include <cstdint>
#include <filesystem>

#include "frame/frame.h"
#include "main/download_slots.h"
#include "os/process.h"

namespace shell {

// The answer of an install: {"exit": code}.
struct InstallerResult {
  std::int32_t exit = 0;
};
frame::Json installer_result_json(const InstallerResult& result);

// Takes the download out of the slot (the slot is then idle, its counters
// kept), moves its file into a new run folder, and checks it there: size
// against the counters, then the code signature. A file that fails either
// check is deleted. Gives the moved file's path: the file that was checked
// is the file that runs.
os::Result<std::filesystem::path> take_checked_installer(PelgarSlot& slot);

// "cmd /C start "" /wait ..." with "msiexec /i <path> /qn" for a ".msi"
// file (any letter case) and "<path> /S" for anything else.
os::Command installer_command(const std::filesystem::path& installer);

// Blocking: runs the installer, waits for it, deletes the file and its run
// folder after it ended. A start failure leaves the file where it is.
os::Result<InstallerResult> run_installer(const std::filesystem::path& installer);

// Page command (asynchronous, on a runtime worker): kind (text, optional,
// unused) -> InstallerResult.
frame::Result<frame::Json> moxel_pelgar_install(frame::Invoke& invoke);

}  // namespace shell
