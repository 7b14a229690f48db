#include "main/self_update.h"


#include <system_error>
#include <thread>

#include "main/installer_name.h"
#include "os/codesign.h"

namespace shell {

namespace fs = std::filesystem;

os::Command update_command(const fs::path& installer) {
  std::string name = ascii_lower(path_text(installer.filename()));
  std::string path = installer.string();
  os::Command cmd;
  if (ends_with_ascii_ci(name, ".exe") || ends_with_ascii_ci(name, ".msi")) {
    // The empty argument is start's window title.
    cmd.program = "cmd";
    cmd.args = {"/C", "start", "", path, "/S", "/UPDATE", "/R"};
    cmd.creation_flags = os::CREATE_NO_WINDOW;
  } else if (name.size() >= 9 && ends_with_ascii_ci(name, ".appimage")) {
    cmd.program = path;
  } else {
    cmd.program = "xdg-open";
    cmd.args = {path};
  }
  cmd.in = os::Stdio::Inherit;
  cmd.out = os::Stdio::Null;
  cmd.err = os::Stdio::Null;
  return cmd;
}

namespace {

// A downloaded file has no execute permission; a program run as itself needs
// it for the owner.
void make_executable(const fs::path& path) {
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add, ignored);
}

}  // namespace

os::Result<fs::path> start_update(UpdateSlot& slot) {
  DownloadState copy;
  {
    auto lock = lock_slot(slot);
    if (!lock) return std::move(lock).take_error();
    if (!(*lock)->path) return os::Error{kNoDownloadInProgress};
    copy = **lock;
  }
  const fs::path& path = *copy.path;

  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0 || size != copy.received) return os::Error{kIncompleteDownload};
  if (copy.total != 0 && copy.total != copy.received) return os::Error{kSizeMismatch};

  // The download stays in the slot for the page; what is checked and run is
  // a copy in a run folder, which no later begin or chunk can reach.
  auto installer = copy_into_run_folder(path);
  if (!installer) return std::move(installer).take_error();
  size = fs::file_size(*installer, ec);
  if (ec || size != copy.received) {
    remove_run_file(*installer);
    return os::Error{kIncompleteDownload};
  }
  if (auto signed_ok = os::verify_code_signature(installer->string()); !signed_ok) {
    remove_run_file(*installer);
    return std::move(signed_ok).take_error();
  }

  os::Command cmd = update_command(*installer);
  if (cmd.program == installer->string()) make_executable(*installer);
  if (auto started = os::spawn_detached(cmd); !started) {
    remove_run_file(*installer);
    return os::Error{kFailedToStartInstaller + started.error()};
  }
  return *installer;
}

void exit_after_update(frame::App app) {
  std::this_thread::sleep_for(kUpdateExitDelay);
  app.request_exit(0);
}

frame::Result<frame::Json> moxel_update_install(frame::Invoke& invoke) {
  auto slot = invoke.state<UpdateSlot>();
  if (!slot) return frame::Error{slot.error()};
  auto started = start_update(**slot);
  if (!started) return frame::Error{started.error()};

  frame::App app = invoke.app();
  try {
    std::thread(exit_after_update, app).detach();
  } catch (const std::system_error&) {
    // The installer already runs and expects the app to go away: end now
    // rather than keep running beside it.
    // Answered before the loop is asked to end.
    invoke.resolve(path_text(*started));
    app.request_exit(0);
    return frame::Json(path_text(*started));
  }
  return frame::Json(path_text(*started));
}

}  // namespace shell
