// The resolved product table through the framework's own access check.
#include <gtest/gtest.h>

#include "config/access.h"
#include "moxel/settings.h"

namespace {

using frame::Access;

TEST(ProductAccessCheck, WindowsAndOriginsOfThePanel) {
  auto table = config::resolve_access(config::panel_pages_capability(), config::permission_tables());
  ASSERT_TRUE(table.ok()) << table.error();

  const std::string panel = "https://" + std::string(settings::APP_HOST) + "/app/tolvane?standalone=1";
  const std::string sibling = "https://" + std::string(settings::SIBLING_HOST) + "/";
  const std::string sub = "https://games.x." + std::string(settings::MAKER_DOMAIN) + "/any/path?q=1#f";
  const std::string plain_http = "http://" + std::string(settings::APP_HOST) + "/app/tolvane";
  const std::string local = "frame://localhost/splash.html";

  struct Case {
    const char* command;
    const char* window;
    std::string url;
    Access want;
  };
  for (const Case& c : {
           Case{"moxel_app_ready", "main", panel, Access::Allowed},
           Case{"plugin:event|listen", "main", panel, Access::Allowed},
           Case{"moxel_window_ctl", "main", sibling, Access::Allowed},
           Case{"moxel_window_ctl", "main", sub, Access::Allowed},
           Case{"moxel_window_ctl", "main", local, Access::Allowed},
           Case{"tesk_devtools", "main", panel, Access::Allowed},
           Case{"moxel_open_window", "moxel-battle-7", panel, Access::Allowed},
           Case{"moxel_open_window", "private-abc", sub, Access::Allowed},
           // The splash window and windows left at the default label call nothing.
           Case{"plugin:event|listen", "splash", local, Access::NotAllowed},
           Case{"moxel_app_ready", "splash", panel, Access::NotAllowed},
           Case{"moxel_app_ready", "moxel-game", panel, Access::NotAllowed},
           Case{"moxel_app_ready", "other", panel, Access::NotAllowed},
           Case{"moxel_app_ready", "main", plain_http, Access::NotAllowed},
           Case{"moxel_app_ready", "main", "https://elsewhere.example/", Access::NotAllowed},
           // Not granted at all.
           Case{"plugin:window|show", "main", panel, Access::NotFound},
           Case{"moxel_no_such", "main", panel, Access::NotFound},
       }) {
    EXPECT_EQ(frame::check_command_access(*table, c.command, c.window, c.window, c.url), c.want)
        << c.command << " in " << c.window << " from " << c.url;
  }
}

}  // namespace
