#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/access.h"
#include "frame/core_commands.h"
#include "moxel/settings.h"

namespace {

using config::Capability;
using frame::CallOrigin;
using frame::CommandGrant;
using frame::PermissionTable;

std::vector<CommandGrant> product_grants() {
  const std::vector<std::string> windows = {"main", "moxel-battle-*", "private-*"};
  return {
      {std::nullopt, windows, {}, CallOrigin::local()},
      {std::nullopt, windows, {}, CallOrigin::remote("https://" + std::string(settings::APP_HOST))},
      {std::nullopt, windows, {}, CallOrigin::remote("https://" + std::string(settings::SIBLING_HOST))},
      {std::nullopt, windows, {}, CallOrigin::remote("https://*." + std::string(settings::MAKER_DOMAIN))},
  };
}

frame::CommandAccessTable product_table() {
  auto table = config::resolve_access(config::panel_pages_capability(), config::permission_tables());
  EXPECT_TRUE(table.ok()) << (table.ok() ? "" : table.error());
  return table.ok() ? std::move(table).value() : frame::CommandAccessTable{};
}

TEST(ProductAccess, GrantsEveryCommandTheSameFourGrantsAndDeniesNothing) {
  frame::CommandAccessTable table = product_table();

  // The shell's names are pinned, with how each is served, by the dispatch test.
  std::set<std::string> want;
  for (const config::ShellCommand& c : config::COMMAND_TABLE) want.emplace(c.name);
  for (const frame::CorePlugin& p : frame::core_plugins()) {
    for (std::string_view c : p.commands) want.insert(frame::core_command_name(p.name, c));
  }
  std::set<std::string> got;
  for (const auto& [name, grants] : table.allowed) {
    got.insert(name);
    EXPECT_EQ(grants, product_grants()) << name;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(table.allowed.size(), want.size());
  EXPECT_TRUE(table.denied.empty());

  // Granted although nothing serves them; the framework answers "not found".
  for (const char* c : {"tesk_devtools", "tesk_private_window", "tesk_set_options"}) {
    EXPECT_TRUE(table.allowed.contains(c)) << c;
  }
  EXPECT_TRUE(table.allowed.contains("plugin:event|listen"));
  EXPECT_TRUE(table.allowed.contains("plugin:app|version"));
  EXPECT_FALSE(table.allowed.contains("plugin:window|show"));
}

TEST(PermissionIdentifiers, FollowTheRule) {
  struct Case {
    const char* command;
    const char* allow;
    const char* deny;
  };
  for (const Case& c : {
           Case{"moxel_window_ctl", "allow-moxel-window-ctl", "deny-moxel-window-ctl"},
           Case{"moxel_signin_forget_here", "allow-moxel-signin-forget-here", "deny-moxel-signin-forget-here"},
           Case{"tts_stop", "allow-tts-stop", "deny-tts-stop"},
           Case{"tesk_private_window", "allow-tesk-private-window", "deny-tesk-private-window"},
           Case{"listen", "allow-listen", "deny-listen"},
       }) {
    EXPECT_EQ(config::allow_identifier(c.command), c.allow);
    EXPECT_EQ(config::deny_identifier(c.command), c.deny);
  }
}

TEST(PermissionTables, ShellTableHasOneAllowAndOneDenyPerCommand) {
  auto tables = config::permission_tables();
  const PermissionTable& app = tables.at("__app-acl__");
  EXPECT_TRUE(app.sets.empty());
  EXPECT_FALSE(app.default_set.has_value());
  ASSERT_EQ(app.permissions.size(), 60u);

  std::set<std::string> ids;
  for (const frame::Permission& p : app.permissions) {
    ids.insert(p.identifier);
    bool allows = p.identifier.starts_with("allow-");
    const auto& named = allows ? p.allow : p.deny;
    const auto& other = allows ? p.deny : p.allow;
    ASSERT_EQ(named.size(), 1u) << p.identifier;
    EXPECT_TRUE(other.empty()) << p.identifier;
    EXPECT_EQ(p.identifier, allows ? config::allow_identifier(named[0]) : config::deny_identifier(named[0]));
  }
  std::set<std::string> want;
  for (const config::ShellCommand& row : config::COMMAND_TABLE) {
    const std::string_view c = row.name;
    want.insert(config::allow_identifier(c));
    want.insert(config::deny_identifier(c));
  }
  EXPECT_EQ(ids, want);
}

TEST(PermissionTables, CoreAndFrameworkTables) {
  auto tables = config::permission_tables();
  std::vector<std::string> keys;
  for (const auto& [key, table] : tables) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window"}));

  const PermissionTable& core = tables.at("core");
  ASSERT_EQ(core.sets.size(), 1u);
  EXPECT_EQ(core.sets[0].identifier, "default");
  EXPECT_EQ(core.sets[0].permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(core.permissions.empty());

  for (const frame::CorePlugin& p : frame::core_plugins()) {
    const PermissionTable& t = tables.at("core:" + std::string(p.name));
    EXPECT_EQ(t.permissions.size(), 2 * p.commands.size()) << p.name;
    ASSERT_EQ(t.sets.size(), 1u) << p.name;
    EXPECT_EQ(t.sets[0].identifier, "default");
    std::vector<std::string> want;
    for (std::string_view c : p.commands) want.push_back(config::allow_identifier(c));
    EXPECT_EQ(t.sets[0].permissions, want) << p.name;
  }
}

// ---- the resolver on small tables --------------------------------------------

std::map<std::string, PermissionTable> small_tables() {
  return {
      {"__app-acl__",
       {{{"allow-a-b", {"a_b"}, {}}, {"deny-a-b", {}, {"a_b"}}, {"allow-c", {"c"}, {}}}, {}, std::nullopt}},
      {"core", {{}, {{"default", {"core:ev:default"}}, {"loop", {"core:loop"}}}, "default"}},
      {"core:ev",
       {{{"allow-listen", {"listen"}, {}}, {"allow-emit", {"emit"}, {}}}, {{"default", {"allow-listen"}}}, "default"}},
  };
}

Capability small_capability(std::vector<std::string> permissions) {
  return {"caps", std::move(permissions), {"w-*"}, {}, false, {"https://a.example", "https://*.b.example"}};
}

TEST(ResolveAccess, ExpandsSetsAndKeysPluginCommands) {
  auto table = config::resolve_access(small_capability({"core:default", "allow-a-b", "deny-a-b"}), small_tables());
  ASSERT_TRUE(table.ok()) << table.error();
  std::vector<std::string> allowed;
  for (const auto& [name, grants] : table->allowed) allowed.push_back(name);
  EXPECT_EQ(allowed, (std::vector<std::string>{"a_b", "plugin:ev|listen"}));
  ASSERT_EQ(table->denied.size(), 1u);
  EXPECT_TRUE(table->denied.contains("a_b"));
}

TEST(ResolveAccess, OneGrantPerOriginLocalFirst) {
  Capability cap = small_capability({"allow-c"});
  auto remote_only = config::resolve_access(cap, small_tables());
  ASSERT_TRUE(remote_only.ok());
  const std::vector<std::string> w = {"w-*"};
  EXPECT_EQ(remote_only->allowed.at("c"),
            (std::vector<CommandGrant>{{std::nullopt, w, {}, CallOrigin::remote("https://a.example")},
                                       {std::nullopt, w, {}, CallOrigin::remote("https://*.b.example")}}));
  cap.local = true;
  auto with_local = config::resolve_access(cap, small_tables());
  ASSERT_TRUE(with_local.ok());
  ASSERT_EQ(with_local->allowed.at("c").size(), 3u);
  EXPECT_EQ(with_local->allowed.at("c")[0].context, CallOrigin::local());
}

TEST(ResolveAccess, FailsOnWhatDoesNotResolveOrParse) {
  struct Case {
    const char* name;
    Capability cap;
  };
  auto with_remote = [](std::string pattern) {
    Capability c = small_capability({"allow-c"});
    c.remote = {std::move(pattern)};
    return c;
  };
  Capability empty_glob = small_capability({"allow-c"});
  empty_glob.windows = {"main", ""};
  for (const Case& c : {
           Case{"unknown table", small_capability({"core:nope:default"})},
           Case{"unknown permission", small_capability({"allow-nope"})},
           Case{"unknown set member", small_capability({"core:ev:allow-nope"})},
           Case{"set that includes itself", small_capability({"core:loop"})},
           Case{"host with a blank", with_remote("https://bad host")},
           Case{"empty host", with_remote("https://")},
           Case{"subdomains of nothing", with_remote("https://*.")},
           Case{"subdomains of an address", with_remote("https://*.127.0.0.1")},
           Case{"no URL", with_remote("app.example")},
           Case{"empty window glob", empty_glob},
       }) {
    EXPECT_FALSE(config::resolve_access(c.cap, small_tables()).ok()) << c.name;
  }
}

}  // namespace
