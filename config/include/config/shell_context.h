// The compiled-in application context: identity, settings, package
// information, window icon, command-access tables and local pages. Built once
// at start; pure data, no I/O.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/context.h"
#include "os/result.h"

namespace config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" by the semantic-versioning rules.
os::Result<SemVer> parse_semver(std::string_view text);

// Plain: no isolation frame, no payload.
enum class Pattern { Plain };

// The settings below are kept as the application's settings give them. At run
// time only `product_name`, `identifier` and `app.global_api` are read; every
// other field is read by nothing and says so at its declaration.

// Read by nothing at run time.
struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool keep_local_page_csp = false;  // stop the framework from changing the local pages' CSP
  bool local_file_protocol = false;
  std::vector<std::string> local_file_allowed_paths;
  Pattern pattern = Pattern::Plain;
  std::vector<std::string> capabilities;  // the grants live in the access tables
  std::optional<std::map<std::string, std::string>> headers;
};

struct AppSettings {
  // Not read at run time: windows, security, tray_icon, macos_private_api,
  // gtk_app_id. The shell opens its windows itself.
  std::vector<std::string> windows;  // labels of windows the framework opens by itself
  SecuritySettings security;
  std::optional<std::string> tray_icon;
  bool macos_private_api = false;
  bool gtk_app_id = false;
  bool global_api = false;  // the framework's page API global in every page; read
};

// Read by nothing at run time.
struct BuildSettings {
  std::string pages_folder;  // compiled into the LocalPageTable
  std::optional<std::string> dev_url;
  std::optional<std::string> runner;
  std::optional<std::vector<std::string>> features;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_dev_command;
};

enum class WebviewInstall { DownloadBootstrapper };

// Read by nothing at run time.
struct PackagingSettings {
  std::vector<std::string> icons;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  WebviewInstall webview_install = WebviewInstall::DownloadBootstrapper;
  bool webview_install_silent = true;
};

struct ShellSettings {
  // Not read at run time: schema, main_binary_name, version (the package
  // information carries its own), build, packaging, plugins.
  std::optional<std::string> schema;
  std::string product_name;
  std::optional<std::string> main_binary_name;
  SemVer version;
  std::string identifier;
  AppSettings app;
  BuildSettings build;
  PackagingSettings packaging;
  std::map<std::string, std::string> plugins;
};

struct AccessTables {
  // Passed on to the framework's context, where nothing reads it at run time.
  std::map<std::string, frame::PermissionTable> permission_tables;
  frame::CommandAccessTable resolved;
};

// Page scripts every page of every window gets, told by role.
enum class GlobalScript { FramePageApi };

struct ShellContext {
  ShellSettings settings;
  frame::PackageInfo package;
  std::optional<frame::Image> app_icon;  // not read at run time (none)
  frame::Image default_window_icon;
  AccessTables access;
  frame::LocalPageTable pages;
  // Not read at run time: the page API bundle always goes in, and
  // `settings.app.global_api` says whether it sets its global.
  Pattern isolation = Pattern::Plain;
  std::vector<GlobalScript> global_scripts;
};

// Fails only when a compiled-in value does not parse (the version, a label
// glob, a URL pattern) or a permission reference does not resolve.
os::Result<ShellContext> build_shell_context(frame::LocalPageTable pages);

// What the framework reads: identity, package information, window icon,
// permission tables, the resolved access table, the pages, the page API switch.
frame::Context to_frame_context(ShellContext&& context);

}  // namespace config
