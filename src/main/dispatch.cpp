#include "main/dispatch.h"

#include <array>

#include "main/ready.h"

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
    // 15
    {"moxel_gate_open", CommandRun::Sync, moxel_gate_open},
    {"moxel_gate_show", CommandRun::Sync, moxel_gate_show},
    {"moxel_app_ready", CommandRun::Sync, moxel_app_ready},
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
