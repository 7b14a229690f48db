// The shell's page commands, one row each: the name the page calls, and how
// the shell serves it. Every row is granted (an allow-/deny- pair in the
// shell's permission table, its allow- permission in "panel-pages"); the
// dispatch serves the rows that have a body and binds each body by name.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace config {

// In place on the event-loop thread, as a task on the shared runtime, or not
// at all: a granted name with no body, which the framework answers "Command
// {name} not found".
enum class CommandRun { NotHandled, Sync, Async };

struct ShellCommand {
  std::string_view name;  // matched as the whole byte string
  CommandRun run;
};

inline constexpr auto COMMAND_TABLE = std::to_array<ShellCommand>({
    // The sibling browser's commands: granted, but no handler serves them.
    {"tesk_devtools", CommandRun::NotHandled},
    {"tesk_private_window", CommandRun::NotHandled},
    {"tesk_set_options", CommandRun::NotHandled},
    // Served by the shell.
    {"moxel_app_ready", CommandRun::Sync},
    {"moxel_gate_open", CommandRun::Sync},
    {"moxel_gate_show", CommandRun::Sync},
    {"moxel_open_app_window", CommandRun::Sync},
    {"moxel_open_window", CommandRun::Async},
    {"moxel_pelgar_begin", CommandRun::Sync},
    {"moxel_pelgar_cancel", CommandRun::Sync},
    {"moxel_pelgar_chunk", CommandRun::Sync},
    {"moxel_pelgar_install", CommandRun::Async},
    {"moxel_pelgar_installed", CommandRun::Async},
    {"moxel_pelgar_launch", CommandRun::Sync},
    {"moxel_rd_info", CommandRun::Async},
    {"moxel_rd_new_password", CommandRun::Async},
    {"moxel_rd_set_password", CommandRun::Async},
    {"moxel_rd_start", CommandRun::Async},
    {"moxel_signin_forget", CommandRun::Async},
    {"moxel_signin_forget_here", CommandRun::Async},
    {"moxel_signin_mint", CommandRun::Async},
    {"moxel_signin_share", CommandRun::Async},
    {"moxel_signin_state", CommandRun::Sync},
    {"moxel_update_begin", CommandRun::Sync},
    {"moxel_update_chunk", CommandRun::Sync},
    {"moxel_update_install", CommandRun::Sync},
    {"moxel_window_ctl", CommandRun::Async},
    {"tts_available", CommandRun::Sync},
    {"tts_speak", CommandRun::Sync},
    {"tts_stop", CommandRun::Sync},
});

// How many rows have a body.
inline constexpr std::size_t SERVED_COMMANDS = static_cast<std::size_t>(std::count_if(
    COMMAND_TABLE.begin(), COMMAND_TABLE.end(),
    [](const ShellCommand& c) { return c.run != CommandRun::NotHandled; }));

}  // namespace config
