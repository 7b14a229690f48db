// The framework's built-in plugins and the commands their "default"
// permission sets allow. A page calls them as "plugin:<plugin>|<command>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace frame {

struct CorePlugin {
  std::string_view name;                   // "app", "event", ...
  std::vector<std::string_view> commands;  // the default set's commands
};

// app, event, image, menu, path, resources, tray, webview, window (in that
// order), each with its default commands in byte order.
inline const std::vector<CorePlugin>& core_plugins() {
  static const std::vector<CorePlugin> plugins = {
      {"app",
       {"bundle_type", "frame_version", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  return plugins;
}

// "plugin:" + plugin + "|" + command
inline std::string core_command_name(std::string_view plugin, std::string_view command) {
  std::string s = "plugin:";
  s.append(plugin).append("|").append(command);
  return s;
}

}  // namespace frame
