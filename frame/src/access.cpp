// The access decision for page calls: a command's grants against the calling
// page's URL and its window's label.
#include <optional>
#include <string>
#include <unordered_map>

#include "frame/context.h"
#include "url/url.h"

namespace frame {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: the last "*" seen.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

struct RemotePattern {
  url::Url url;
  bool any_subdomain = false;  // "scheme://*.domain"
};

std::optional<RemotePattern> parse_pattern(std::string_view pattern) {
  RemotePattern out;
  std::string text(pattern);
  // "*" is no host character to the URL parser: take the "*." off first.
  auto sep = text.find("://");
  if (sep != std::string::npos && text.compare(sep + 3, 2, "*.") == 0) {
    out.any_subdomain = true;
    text.erase(sep + 3, 2);
  }
  auto parsed = url::parse(text);
  if (!parsed || !parsed->has_host() || parsed->host.empty()) return std::nullopt;
  if (out.any_subdomain && parsed->host_type != url::HostType::Domain) return std::nullopt;
  out.url = std::move(*parsed);
  return out;
}

// The parsed pattern, parsed once: a table's few patterns are met on every
// call. Each thread keeps its own; a thread that meets many patterns (only a
// fuzzer does) starts over rather than grow.
const std::optional<RemotePattern>& known_pattern(const std::string& pattern) {
  thread_local std::unordered_map<std::string, std::optional<RemotePattern>> parsed;
  auto it = parsed.find(pattern);
  if (it != parsed.end()) return it->second;
  if (parsed.size() >= 256) parsed.clear();
  return parsed.emplace(pattern, parse_pattern(pattern)).first->second;
}

bool host_matches(const RemotePattern& pattern, const url::Url& page) {
  const std::string& want = pattern.url.host;
  if (!pattern.any_subdomain) return page.host == want;
  // A proper subdomain: at least one label before ".domain"; the bare domain
  // is not its own subdomain.
  if (page.host_type != url::HostType::Domain) return false;
  const std::string& host = page.host;
  return host.size() > want.size() + 1 &&
         host.compare(host.size() - want.size(), want.size(), want) == 0 &&
         host[host.size() - want.size() - 1] == '.';
}

}  // namespace

bool origin_matches(const CallOrigin& origin, std::string_view page_url) {
  auto page = url::parse(page_url);
  if (!page) return false;
  if (origin.kind == CallOrigin::Kind::Local) return page->scheme == LOCAL_SCHEME;

  const auto& pattern = known_pattern(origin.pattern);
  if (!pattern) return false;
  if (page->scheme != pattern->url.scheme) return false;  // ports are not compared
  if (!host_matches(*pattern, *page)) return false;
  // Nothing (or only "/") after the host matches any path, query and fragment.
  std::string path = pattern->url.pathname();
  if (!path.empty() && path != "/" && !glob_match(path, page->pathname())) return false;
  if (pattern->url.query && !pattern->url.query->empty() &&
      !glob_match(*pattern->url.query, page->query.value_or(""))) {
    return false;
  }
  if (pattern->url.fragment && !pattern->url.fragment->empty() &&
      !glob_match(*pattern->url.fragment, page->fragment.value_or(""))) {
    return false;
  }
  return true;
}

namespace {

bool grant_matches(const CommandGrant& grant, std::string_view webview_label,
                   std::string_view window_label, std::string_view page_url) {
  bool label_ok = false;
  for (const auto& g : grant.windows) label_ok = label_ok || glob_match(g, window_label);
  for (const auto& g : grant.webviews) label_ok = label_ok || glob_match(g, webview_label);
  return label_ok && origin_matches(grant.context, page_url);
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view webview_label,
                       std::string_view window_label, std::string_view page_url) {
  for (const auto& g : grants) {
    if (grant_matches(g, webview_label, window_label, page_url)) return true;
  }
  return false;
}

}  // namespace

Access check_command_access(const CommandAccessTable& table, std::string_view command,
                            std::string_view webview_label, std::string_view window_label,
                            std::string_view page_url) {
  auto allowed = table.allowed.find(std::string(command));
  if (allowed == table.allowed.end()) return Access::NotFound;
  auto denied = table.denied.find(std::string(command));
  if (denied != table.denied.end() &&
      any_grant_matches(denied->second, webview_label, window_label, page_url)) {
    return Access::NotAllowed;
  }
  return any_grant_matches(allowed->second, webview_label, window_label, page_url)
             ? Access::Allowed
             : Access::NotAllowed;
}

bool origin_is_address_origin(std::string_view url, std::string_view origin) {
  auto page = url::parse(url);
  if (!page) return false;
  if (page->scheme == LOCAL_SCHEME) return true;
  if (origin == "null") return false;
  const std::string own = page->origin();
  return own != "null" && own == origin;
}

Access check_command_access(const CommandAccessTable& table, std::string_view command,
                            std::string_view webview_label, std::string_view window_label,
                            std::string_view page_url, std::string_view page_origin) {
  Access access = check_command_access(table, command, webview_label, window_label, page_url);
  if (access == Access::Allowed && !origin_is_address_origin(page_url, page_origin)) {
    return Access::NotAllowed;
  }
  return access;
}

}  // namespace frame
