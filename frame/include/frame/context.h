// What an application hands to the framework at start: identity, package
// information, the local pages, the command-access tables and page scripts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frame {

// The scheme of the local page protocol: "frame://localhost/<key>".
inline constexpr std::string_view LOCAL_SCHEME = "frame";
inline constexpr std::string_view LOCAL_ORIGIN = "frame://localhost";

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};

// An 8-bit RGBA image (width * height * 4 bytes).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string_view rgba;  // borrowed, static storage
};

// Local pages served by the local page protocol: key ("/splash.html") to body.
// Bodies are borrowed from static storage compiled into the program.
struct LocalPageTable {
  std::map<std::string, std::string_view, std::less<>> pages;
  // Content-security-policy hashes, all pages' and per page. Kept for the
  // table's shape; nothing reads them at run time (both are empty).
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes;

  std::optional<std::string_view> get(std::string_view key) const {
    auto it = pages.find(key);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  }
};

// ---- command access -------------------------------------------------------

// Where a call comes from: a local page, or a remote page whose URL matches
// the pattern ("https://host", "https://*.domain"; a pattern with nothing, or
// only "/", after the host matches any path, query and fragment).
struct CallOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string pattern;  // Remote only

  static CallOrigin local() { return {Kind::Local, {}}; }
  static CallOrigin remote(std::string p) { return {Kind::Remote, std::move(p)}; }
  bool operator==(const CallOrigin&) const = default;
};

struct CommandGrant {
  std::optional<std::string> scope;   // scope entry reference (unused here)
  std::vector<std::string> windows;   // window-label globs ("*" = any run)
  std::vector<std::string> webviews;  // web-view-label globs
  CallOrigin context;
  bool operator==(const CommandGrant&) const = default;
};

struct CommandAccessTable {
  // Ordered by command name (byte order).
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

struct Permission {
  std::string identifier;          // "allow-x-y" / "deny-x-y"
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;                // "default"
  std::vector<std::string> permissions;  // "core:path:default", ...
};

struct PermissionTable {
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
  std::optional<std::string> default_set;
};

enum class Access { Allowed, NotFound, NotAllowed };

// The access decision for one call. `url` is the address of the document that
// sent the call, not the web view's current URL; a local page has the local
// scheme.
Access check_command_access(const CommandAccessTable& table, std::string_view command,
                            std::string_view webview_label, std::string_view window_label,
                            std::string_view url);
// The same for a call whose sending document has the origin `origin` (as the
// engine serializes it): a page of the local scheme keeps the access of its
// address, whatever origin the engine gives it; any other document gets
// nothing ("not allowed") unless its origin is the origin of its address,
// so an opaque origin ("null": a document its server sandboxed) gets nothing.
Access check_command_access(const CommandAccessTable& table, std::string_view command,
                            std::string_view webview_label, std::string_view window_label,
                            std::string_view url, std::string_view origin);
// Whether a document of address `url` may be judged by that address: it is a
// page of the local scheme, or `origin` is the address's own (not opaque).
bool origin_is_address_origin(std::string_view url, std::string_view origin);
// "*" matches any run of characters (possibly empty); everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);
bool origin_matches(const CallOrigin& origin, std::string_view url);

// "Command {} not found" / "Command {} not allowed by ACL".
std::string command_not_found_text(std::string_view command);
std::string command_not_allowed_text(std::string_view command);

// ---- the whole context ----------------------------------------------------

struct Context {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  Image default_window_icon;
  // The tables `access` was resolved from. Kept with the context; nothing
  // reads them at run time: every call is checked against `access`.
  std::map<std::string, PermissionTable> permission_tables;
  CommandAccessTable access;
  LocalPageTable pages;
  // When on, every page of every window gets the page API global
  // (window.__FRAME__); window.__FRAME_INTERNALS__ is always there.
  bool global_api = true;

  // Test builds only: a PEM certificate that the web view accepts for these
  // hosts in addition to the system's authorities. Empty in the product.
  std::string test_certificate_pem;
  std::vector<std::string> test_certificate_hosts;
  // Test builds only: an HTTP proxy ("http://127.0.0.1:PORT") that every
  // load of the web views goes through, so that test host names reach a test
  // server without the machine's resolver. Empty in the product.
  std::string test_proxy;
};

// The framework's own version (answered by the framework-version query).
inline constexpr std::string_view FRAME_VERSION = "0.1.0";

}  // namespace frame
