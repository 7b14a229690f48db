// Command access: the shell's commands, the permission tables, the one
// capability, and the resolver that turns them into the table the framework
// checks on every page call.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/commands.h"
#include "frame/context.h"
#include "os/result.h"

namespace config {

// Key of the shell's own permission table.
inline constexpr std::string_view APP_TABLE = "__app-acl__";

// The names of COMMAND_TABLE in its order: the page commands the shell
// permits, as the page calls them.
const std::vector<std::string_view>& shell_commands();

// "allow-" / "deny-" + the command name with every "_" turned into "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// All permission tables by key: the shell's own ("__app-acl__"), "core" with
// its "default" set, and one table per framework plugin ("core:app", ...).
std::map<std::string, frame::PermissionTable> permission_tables();

// A grant of permissions to pages: which windows, which origins.
struct Capability {
  std::string identifier;
  std::vector<std::string> permissions;  // "core:default", "allow-moxel-app-ready", ...
  std::vector<std::string> windows;      // window-label globs
  std::vector<std::string> webviews;     // web-view-label globs
  bool local = false;                    // the shell's local pages
  std::vector<std::string> remote;       // URL patterns
};

// "panel-pages": the framework's default commands and every command of
// COMMAND_TABLE to the panel's windows, from the local pages and the maker's
// three https origins.
Capability panel_pages_capability();

// Resolves the capability's permissions against the tables. A reference is
// "<table>:<name>" (split at the last ":") or a bare name of the shell's
// table; a set member without ":" names an entry of the set's own table.
// Commands of a "core:<plugin>" table are keyed "plugin:<plugin>|<command>".
// Every allowed (denied) command gets one grant per origin of the
// capability: local first, then the remote patterns in order.
// Fails on an unknown reference, a cycle of sets, an empty label glob or a
// URL pattern that does not parse.
os::Result<frame::CommandAccessTable> resolve_access(const Capability& capability,
                                                     const std::map<std::string, frame::PermissionTable>& tables);

}  // namespace config
