// The shell's permitted page commands: the names of COMMAND_TABLE. Each has
// an allow-/deny- pair in the shell's permission table and its allow-
// permission in "panel-pages".
#include "config/access.h"

namespace config {

const std::vector<std::string_view>& shell_commands() {
  static const std::vector<std::string_view> commands = [] {
    std::vector<std::string_view> names;
    for (const ShellCommand& c : COMMAND_TABLE) names.push_back(c.name);
    return names;
  }();
  return commands;
}

}  // namespace config
