// "panel-pages": the one capability. The panel's windows get the framework's
// default commands and every command of COMMAND_TABLE, from the shell's local
// pages and from the panel's host, the sibling site and any subdomain of the
// maker's domain.
#include "config/access.h"
#include "moxel/settings.h"

namespace config {

Capability panel_pages_capability() {
  Capability cap;
  cap.identifier = "panel-pages";
  cap.permissions = {"core:default"};
  for (std::string_view c : shell_commands()) cap.permissions.push_back(allow_identifier(c));
  cap.windows = {"main", "moxel-battle-*", "private-*"};
  cap.webviews = {};
  cap.local = true;
  cap.remote = {
      "https://" + std::string(settings::APP_HOST),
      "https://" + std::string(settings::SIBLING_HOST),
      "https://*." + std::string(settings::MAKER_DOMAIN),
  };
  return cap;
}

}  // namespace config
