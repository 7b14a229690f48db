// The permission tables: the shell's own, "core" with its default set, and
// one per framework plugin.
#include "frame/core_commands.h"
#include "config/access.h"

namespace config {

namespace {

std::string identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

// One allow-/deny- pair per command, each naming exactly that command.
std::vector<frame::Permission> allow_deny_pairs(const std::vector<std::string_view>& commands) {
  std::vector<frame::Permission> out;
  for (std::string_view c : commands) {
    out.push_back({allow_identifier(c), {std::string(c)}, {}});
    out.push_back({deny_identifier(c), {}, {std::string(c)}});
  }
  return out;
}

// The framework's "default" set of each plugin, in this order.
const std::vector<std::string> CORE_DEFAULT = {
    "core:path:default",
    "core:event:default",
    "core:window:default",
    "core:webview:default",
    "core:app:default",
    "core:image:default",
    "core:resources:default",
    "core:menu:default",
    "core:tray:default",
};

}  // namespace

std::string allow_identifier(std::string_view command) { return identifier("allow-", command); }
std::string deny_identifier(std::string_view command) { return identifier("deny-", command); }

std::map<std::string, frame::PermissionTable> permission_tables() {
  std::map<std::string, frame::PermissionTable> tables;

  tables[std::string(APP_TABLE)] = {allow_deny_pairs(shell_commands()), {}, std::nullopt};

  // A table's default_set names the set that stands for the table as a whole.
  tables["core"] = {{}, {{"default", CORE_DEFAULT}}, "default"};

  for (const frame::CorePlugin& plugin : frame::core_plugins()) {
    frame::PermissionSet set{"default", {}};
    for (std::string_view c : plugin.commands) set.permissions.push_back(allow_identifier(c));
    tables["core:" + std::string(plugin.name)] = {allow_deny_pairs(plugin.commands), {std::move(set)}, "default"};
  }
  return tables;
}

}  // namespace config
