// The compiled-in application context, as data.
#include "config/shell_context.h"

#include "config/access.h"
#include "pages/pages.h"

namespace config {

namespace {

ShellSettings shell_settings(SemVer version) {
  ShellSettings s;
  s.schema = std::nullopt;
  s.product_name = "Moxel-tolvane";
  s.main_binary_name = std::nullopt;
  s.version = std::move(version);
  s.identifier = "io.moxel.desktop.tolvane";

  // The framework opens no window of its own; setup_app builds "splash" and "main".
  s.app.windows = {};
  s.app.security = {
      .csp = std::nullopt,
      .dev_csp = std::nullopt,
      .freeze_prototype = false,
      .keep_local_page_csp = false,
      .local_file_protocol = false,
      .local_file_allowed_paths = {},
      .pattern = Pattern::Plain,
      .capabilities = {},
      .headers = std::nullopt,
  };
  s.app.tray_icon = std::nullopt;
  s.app.macos_private_api = false;
  s.app.gtk_app_id = false;
  s.app.global_api = true;

  s.build = {
      .pages_folder = "pages",
      .dev_url = std::nullopt,
      .runner = std::nullopt,
      .features = std::nullopt,
      .before_build_command = std::nullopt,
      .before_dev_command = std::nullopt,
  };

  s.packaging = {
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                "icons/icon.ico"},
      .publisher = std::nullopt,
      .homepage = std::nullopt,
      .webview_install = WebviewInstall::DownloadBootstrapper,
      .webview_install_silent = true,
  };

  s.plugins = {};
  return s;
}

frame::PackageInfo package_info() {
  return {
      .name = "Moxel-tolvane",
      .version = "1.0.0",
      .authors = "Moxel",
      .description = "Moxel desktop standalone \u2014 tolvane",
  };
}

}  // namespace

os::Result<ShellContext> build_shell_context(frame::LocalPageTable pages) {
  auto version = parse_semver("1.0.0");
  if (!version) return std::move(version).take_error();

  auto tables = permission_tables();
  auto resolved = resolve_access(panel_pages_capability(), tables);
  if (!resolved) return std::move(resolved).take_error();

  ShellContext c;
  c.settings = shell_settings(std::move(*version));
  c.package = package_info();
  c.app_icon = std::nullopt;
  c.default_window_icon = pages::default_window_icon();
  c.access = {std::move(tables), std::move(*resolved)};
  c.pages = std::move(pages);
  c.isolation = Pattern::Plain;
  c.global_scripts = {GlobalScript::FramePageApi};
  return c;
}

frame::Context to_frame_context(ShellContext&& c) {
  frame::Context f;
  f.product_name = std::move(c.settings.product_name);
  f.identifier = std::move(c.settings.identifier);
  f.package = std::move(c.package);
  f.default_window_icon = c.default_window_icon;
  f.permission_tables = std::move(c.access.permission_tables);
  f.access = std::move(c.access.resolved);
  f.pages = std::move(c.pages);
  f.global_api = c.settings.app.global_api;
  return f;
}

}  // namespace config
