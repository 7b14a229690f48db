// The shell's permitted page commands. Each has an allow-/deny- pair in the
// shell's permission table and its allow- permission in "panel-pages".
#include "config/access.h"

namespace config {

const std::vector<std::string_view>& shell_commands() {
  static const std::vector<std::string_view> commands = {
      // The sibling browser's commands: granted, but no handler serves them.
      "tesk_devtools",
      "tesk_private_window",
      "tesk_set_options",
      // Served by the shell.
      "moxel_app_ready",
      "moxel_gate_open",
      "moxel_gate_show",
      "moxel_open_app_window",
      "moxel_open_window",
      "moxel_pelgar_begin",
      "moxel_pelgar_cancel",
      "moxel_pelgar_chunk",
      "moxel_pelgar_install",
      "moxel_pelgar_installed",
      "moxel_pelgar_launch",
      "moxel_rd_info",
      "moxel_rd_new_password",
      "moxel_rd_set_password",
      "moxel_rd_start",
      "moxel_signin_forget",
      "moxel_signin_forget_here",
      "moxel_signin_mint",
      "moxel_signin_share",
      "moxel_signin_state",
      "moxel_update_begin",
      "moxel_update_chunk",
      "moxel_update_install",
      "moxel_window_ctl",
      "tts_available",
      "tts_speak",
      "tts_stop",
  };
  return commands;
}

}  // namespace config
