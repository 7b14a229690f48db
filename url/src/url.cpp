// The URL serializer and the URL API's getters.
#include "internal.h"

namespace url {

bool Url::is_special() const { return detail::is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out;
  std::size_t size = scheme.size() + 3 + username.size() + password.size() + host.size() + 8;
  for (const auto& s : path) size += s.size() + 1;
  if (query) size += query->size() + 1;
  if (fragment) size += fragment->size() + 1;
  out.reserve(size);
  out += scheme;
  out.push_back(':');
  if (has_host()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without "/." the serialization would read back as a host.
    out += "/.";
  }
  out += pathname();
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
  if (!has_host()) return {};
  if (!port) return host;
  return host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // The origin of the URL the path holds, when that is an http(s) URL.
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
    return scheme + "://" + host_port();
  return "null";
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  auto host = detail::parse_host(input, is_opaque);
  if (!host) return std::nullopt;
  return std::move(host->text);
}

}  // namespace url
