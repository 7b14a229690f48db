#include "main/dispatch.h"

#include <algorithm>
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

struct Binding {
  std::string_view name;
  CommandBody body;
};

// The body of every served row of config::COMMAND_TABLE, bound by name.
constexpr auto BODIES = std::to_array<Binding>({
    {"moxel_app_ready", moxel_app_ready},
    {"moxel_gate_open", moxel_gate_open},
    {"moxel_gate_show", moxel_gate_show},
    {"moxel_open_app_window", moxel_open_app_window},
    {"moxel_open_window", moxel_open_window},
    {"moxel_pelgar_begin", moxel_pelgar_begin},
    {"moxel_pelgar_cancel", moxel_pelgar_cancel},
    {"moxel_pelgar_chunk", moxel_pelgar_chunk},
    {"moxel_pelgar_install", moxel_pelgar_install},
    {"moxel_pelgar_installed", moxel_pelgar_installed},
    {"moxel_pelgar_launch", moxel_pelgar_launch},
    {"moxel_rd_info", moxel_rd_info},
    {"moxel_rd_new_password", moxel_rd_new_password},
    {"moxel_rd_set_password", moxel_rd_set_password},
    {"moxel_rd_start", moxel_rd_start},
    {"moxel_signin_forget", moxel_signin_forget},
    {"moxel_signin_forget_here", moxel_signin_forget_here},
    {"moxel_signin_mint", moxel_signin_mint},
    {"moxel_signin_share", moxel_signin_share},
    {"moxel_signin_state", moxel_signin_state},
    {"moxel_update_begin", moxel_update_begin},
    {"moxel_update_chunk", moxel_update_chunk},
    {"moxel_update_install", moxel_update_install},
    {"moxel_window_ctl", moxel_window_ctl},
    {"tts_available", tts_available},
    {"tts_speak", tts_speak},
    {"tts_stop", tts_stop},
});

constexpr bool served(const config::ShellCommand& row) { return row.run != CommandRun::NotHandled; }

// Every served row has exactly one body, every body exactly one served row.
constexpr bool bodies_match_rows() {
  for (const config::ShellCommand& row : config::COMMAND_TABLE) {
    const auto bound = std::count_if(BODIES.begin(), BODIES.end(),
                                     [&](const Binding& b) { return b.name == row.name; });
    if (bound != (served(row) ? 1 : 0)) return false;
  }
  for (const Binding& b : BODIES) {
    const auto rows = std::count_if(config::COMMAND_TABLE.begin(), config::COMMAND_TABLE.end(),
                                    [&](const config::ShellCommand& row) { return row.name == b.name; });
    if (rows != 1) return false;
  }
  return true;
}
static_assert(bodies_match_rows(), "config::COMMAND_TABLE and BODIES disagree: bind one body to each served row");

struct CommandEntry {
  std::string_view name;
  CommandRun run = CommandRun::NotHandled;
  CommandBody body = nullptr;
};

constexpr CommandBody body_of(std::string_view name) {
  for (const Binding& b : BODIES) {
    if (b.name == name) return b.body;
  }
  return nullptr;
}

// The served rows with their bodies. Names are matched as whole byte
// strings: no prefix, case folding or trimming.
constexpr auto COMMANDS = [] {
  std::array<CommandEntry, config::SERVED_COMMANDS> out{};
  std::size_t i = 0;
  for (const config::ShellCommand& row : config::COMMAND_TABLE) {
    if (served(row)) out[i++] = {row.name, row.run, body_of(row.name)};
  }
  return out;
}();

// A name outside the served names' lengths is refused before any compare.
constexpr std::size_t MIN_NAME =
    std::min_element(COMMANDS.begin(), COMMANDS.end(), [](const CommandEntry& a, const CommandEntry& b) {
      return a.name.size() < b.name.size();
    })->name.size();
constexpr std::size_t MAX_NAME =
    std::max_element(COMMANDS.begin(), COMMANDS.end(), [](const CommandEntry& a, const CommandEntry& b) {
      return a.name.size() < b.name.size();
    })->name.size();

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

void run_command(frame::Invoke invoke, CommandRun run,
                 std::function<frame::Result<frame::Json>(frame::Invoke&)> body) {
  if (run == CommandRun::Sync) {
    invoke.answer(body(invoke));
    return;
  }
  frame::spawn_command_task(std::move(invoke),
                            [body = std::move(body)](frame::Invoke& call) { call.answer(body(call)); });
}

bool invoke_handler(frame::Invoke invoke) {
  const CommandEntry* entry = find_command(invoke.command());
  if (!entry) return false;
  run_command(std::move(invoke), entry->run, entry->body);
  return true;
}

}  // namespace shell
