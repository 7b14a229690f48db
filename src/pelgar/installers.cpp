#include "pelgar/installers.h"

#include <cstdio>
#include <system_error>

#include "main/installer_name.h"
#include "main/self_update.h"
#include "os/codesign.h"

namespace shell {

namespace fs = std::filesystem;

frame::Json installer_result_json(const InstallerResult& result) { return frame::Json{{"exit", result.exit}}; }

namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

os::Result<fs::path> take_checked_installer(PelgarSlot& slot) {
  DownloadState taken;
  fs::path installer;
  {
    auto lock = lock_slot(slot);
    if (!lock) return std::move(lock).take_error();
    if (!(*lock)->path) return os::Error{kNoDownloadInProgress};
    auto run = make_run_folder((*lock)->path->parent_path());
    if (!run) return std::move(run).take_error();
    // From here on no begin, chunk or cancel can touch the file: it leaves
    // the slot, and the download folder, before anything looks at it.
    taken.path = std::exchange((*lock)->path, std::nullopt);
    taken.total = (*lock)->total;
    taken.received = (*lock)->received;
    installer = *run / taken.path->filename();
    if (::rename(taken.path->c_str(), installer.c_str()) != 0) {
      remove_quietly(*taken.path);
      remove_run_file(installer);
      return os::Error{kIncompleteDownload};
    }
  }

  std::error_code ec;
  std::uintmax_t size = fs::file_size(installer, ec);
  if (ec || size == 0 || size != taken.received || (taken.total != 0 && taken.total != taken.received)) {
    remove_run_file(installer);
    return os::Error{kIncompleteDownload};
  }
  if (auto signed_ok = os::verify_code_signature(installer.string()); !signed_ok) {
    remove_run_file(installer);
    return std::move(signed_ok).take_error();
  }
  return installer;
}

os::Command installer_command(const fs::path& installer) {
  std::string path = installer.string();
  os::Command cmd = os::new_command("cmd");
  // The empty argument is start's window title.
  if (ends_with_ascii_ci(path, ".msi")) {
    cmd.args = {"/C", "start", "", "/wait", "msiexec", "/i", path, "/qn"};
  } else {
    cmd.args = {"/C", "start", "", "/wait", path, "/S"};
  }
  cmd.creation_flags = os::CREATE_NO_WINDOW;
  return cmd;
}

os::Result<InstallerResult> run_installer(const fs::path& installer) {
  auto code = os::run_and_wait(installer_command(installer));
  if (!code) return std::move(code).take_error();
  remove_run_file(installer);
  return InstallerResult{*code};
}

frame::Result<frame::Json> moxel_pelgar_install(frame::Invoke& invoke) {
  // Read for the page's sake; the kind follows from the file name.
  auto kind = invoke.arg_opt_string("kind");
  if (!kind) return frame::Error{kind.error()};
  auto slot = invoke.state<PelgarSlot>();
  if (!slot) return frame::Error{slot.error()};

  auto installer = take_checked_installer(**slot);
  if (!installer) return frame::Error{installer.error()};

  auto run = frame::shared_runtime().spawn_blocking([path = *installer] { return run_installer(path); });
  auto joined = frame::await_blocking(run);
  if (!joined) return frame::Error{joined.error()};
  if (!*joined) return frame::Error{joined->error()};
  return installer_result_json(**joined);
}

}  // namespace shell
