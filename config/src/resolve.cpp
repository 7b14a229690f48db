// Turns a capability and the permission tables into the command-access table:
// permission references to commands, sets expanded, one grant per origin.
#include <algorithm>
#include <set>

#include "config/access.h"
#include "frame/core_commands.h"
#include "url/url.h"

namespace config {

namespace {

struct Reference {
  std::string table;
  std::string name;
};

// "<table>:<name>", split at the last ":"; a bare name belongs to `home`.
Reference split_reference(std::string_view ref, std::string_view home) {
  auto colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {std::string(home), std::string(ref)};
  return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

// A framework plugin's command is called "plugin:<plugin>|<command>".
std::string command_key(std::string_view table, std::string_view command) {
  constexpr std::string_view core = "core:";
  if (table.starts_with(core)) return frame::core_command_name(table.substr(core.size()), command);
  return std::string(command);
}

struct Resolver {
  const std::map<std::string, frame::PermissionTable>& tables;
  std::set<std::string> allowed;
  std::set<std::string> denied;
  std::vector<std::string> expanding;  // the sets being expanded, outermost first

  os::Status add(std::string_view ref, std::string_view home) {
    Reference r = split_reference(ref, home);
    auto t = tables.find(r.table);
    if (t == tables.end()) return os::error("unknown permission: " + std::string(ref));
    const frame::PermissionTable& table = t->second;

    for (const frame::PermissionSet& set : table.sets) {
      if (set.identifier != r.name) continue;
      std::string full = r.table + ":" + r.name;
      if (std::find(expanding.begin(), expanding.end(), full) != expanding.end()) {
        return os::error("permission set includes itself: " + full);
      }
      expanding.push_back(full);
      for (const std::string& member : set.permissions) {
        if (os::Status s = add(member, r.table); !s) return s;
      }
      expanding.pop_back();
      return {};
    }
    for (const frame::Permission& p : table.permissions) {
      if (p.identifier != r.name) continue;
      for (const std::string& c : p.allow) allowed.insert(command_key(r.table, c));
      for (const std::string& c : p.deny) denied.insert(command_key(r.table, c));
      return {};
    }
    return os::error("unknown permission: " + std::string(ref));
  }
};

os::Status check_glob(std::string_view glob) {
  if (glob.empty()) return os::error("empty label glob");
  return {};
}

// The pattern must read as a URL with a host; "scheme://*.domain" stands for
// any subdomain of a domain.
os::Status check_url_pattern(std::string_view pattern) {
  std::string text(pattern);
  bool any_subdomain = false;
  auto sep = text.find("://");
  if (sep != std::string::npos && text.compare(sep + 3, 2, "*.") == 0) {
    any_subdomain = true;
    text.erase(sep + 3, 2);
  }
  auto parsed = url::parse(text);
  if (!parsed || !parsed->has_host() || parsed->host.empty() ||
      (any_subdomain && parsed->host_type != url::HostType::Domain)) {
    return os::error("URL pattern does not parse: " + std::string(pattern));
  }
  return {};
}

}  // namespace

os::Result<frame::CommandAccessTable> resolve_access(const Capability& capability,
                                                     const std::map<std::string, frame::PermissionTable>& tables) {
  for (const std::vector<std::string>* globs : {&capability.windows, &capability.webviews}) {
    for (const std::string& g : *globs) {
      if (os::Status s = check_glob(g); !s) return std::move(s).take_error();
    }
  }
  for (const std::string& p : capability.remote) {
    if (os::Status s = check_url_pattern(p); !s) return std::move(s).take_error();
  }

  Resolver resolver{tables, {}, {}, {}};
  for (const std::string& ref : capability.permissions) {
    if (os::Status s = resolver.add(ref, APP_TABLE); !s) return std::move(s).take_error();
  }

  std::vector<frame::CommandGrant> grants;
  auto grant = [&](frame::CallOrigin origin) {
    grants.push_back({std::nullopt, capability.windows, capability.webviews, std::move(origin)});
  };
  if (capability.local) grant(frame::CallOrigin::local());
  for (const std::string& p : capability.remote) grant(frame::CallOrigin::remote(p));

  frame::CommandAccessTable table;
  for (const std::string& c : resolver.allowed) {
    auto& list = table.allowed[c];
    list.insert(list.end(), grants.begin(), grants.end());
  }
  for (const std::string& c : resolver.denied) {
    auto& list = table.denied[c];
    list.insert(list.end(), grants.begin(), grants.end());
  }
  return table;
}

}  // namespace config
