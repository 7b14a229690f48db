#include "main/dispatch.h"

#include <array>

#include "main/download_slots.h"
#include "main/ready.h"
#include "main/self_update.h"
#include "main/speech.h"
#include "main/window_commands.h"
#include "pelgar/installed_programs.h"
#include "pelgar/installers.h"
#include "pelgar/launcher.h"
#include "remote/engine_commands.h"
#include "signin/commands.h"

namespace shell {

namespace {

using Body = void (*)(frame::Invoke&);

struct CommandEntry {
  std::string_view name;
  CommandRun run;
  Body body;
};

// The shell's commands. Names are matched as whole byte strings: no prefix,
// case folding or trimming. Bodies are grouped by name length only to keep
// the lookup short.
constexpr auto COMMANDS = std::to_array<CommandEntry>({
    // 8
    {"tts_stop", CommandRun::Sync, tts_stop},
    // 9
    {"tts_speak", CommandRun::Sync, tts_speak},
    // 13
    {"tts_available", CommandRun::Sync, tts_available},
    {"moxel_rd_info", CommandRun::Async, moxel_rd_info},
    // 14
    {"moxel_rd_start", CommandRun::Async, moxel_rd_start},
    // 15
    {"moxel_gate_open", CommandRun::Sync, moxel_gate_open},
    {"moxel_gate_show", CommandRun::Sync, moxel_gate_show},
    {"moxel_app_ready", CommandRun::Sync, moxel_app_ready},
    // 16
    {"moxel_window_ctl", CommandRun::Async, moxel_window_ctl},
    // 17
    {"moxel_open_window", CommandRun::Async, moxel_open_window},
    {"moxel_signin_mint", CommandRun::Async, moxel_signin_mint},
    // 18
    {"moxel_update_begin", CommandRun::Sync, moxel_update_begin},
    {"moxel_update_chunk", CommandRun::Sync, moxel_update_chunk},
    {"moxel_pelgar_begin", CommandRun::Sync, moxel_pelgar_begin},
    {"moxel_pelgar_chunk", CommandRun::Sync, moxel_pelgar_chunk},
    {"moxel_signin_share", CommandRun::Async, moxel_signin_share},
    {"moxel_signin_state", CommandRun::Sync, moxel_signin_state},
    // 19
    {"moxel_pelgar_cancel", CommandRun::Sync, moxel_pelgar_cancel},
    {"moxel_pelgar_launch", CommandRun::Sync, moxel_pelgar_launch},
    {"moxel_signin_forget", CommandRun::Async, moxel_signin_forget},
    // 20
    {"moxel_update_install", CommandRun::Sync, moxel_update_install},
    {"moxel_pelgar_install", CommandRun::Async, moxel_pelgar_install},
    // 21
    {"moxel_open_app_window", CommandRun::Sync, moxel_open_app_window},
    {"moxel_rd_new_password", CommandRun::Async, moxel_rd_new_password},
    {"moxel_rd_set_password", CommandRun::Async, moxel_rd_set_password},
    // 22
    {"moxel_pelgar_installed", CommandRun::Async, moxel_pelgar_installed},
    // 24
    {"moxel_signin_forget_here", CommandRun::Async, moxel_signin_forget_here},
});

constexpr std::size_t MIN_NAME = 8;
constexpr std::size_t MAX_NAME = 24;

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < MIN_NAME || name.size() > MAX_NAME) return nullptr;
  for (const CommandEntry& entry : COMMANDS) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

CommandRun command_run(std::string_view name) {
  const CommandEntry* entry = find_command(name);
  return entry ? entry->run : CommandRun::NotHandled;
}

bool invoke_handler(frame::Invoke invoke) {
  const CommandEntry* entry = find_command(invoke.command());
  if (!entry) return false;
  if (entry->run == CommandRun::Sync) {
    entry->body(invoke);
  } else {
    frame::spawn_command_task(std::move(invoke), entry->body);
  }
  return true;
}

}  // namespace shell
