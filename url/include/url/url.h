// URL parsing and serialization by the WHATWG URL Standard.
//
// url::parse runs the Standard's basic URL parser (with an optional base);
// the record's getters give the same texts as the Standard's URL API
// (href, protocol, username, password, host, hostname, port, pathname,
// search, hash, origin). Hosts go through domain-to-ASCII (UTS #46, as the
// Standard sets it up) with libidn2. No exceptions are thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

enum class HostType { None, Domain, IPv4, IPv6, Opaque, Empty };

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  HostType host_type = HostType::None;
  std::string host;      // serialized host ("[...]" for IPv6); empty when none
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;
  std::vector<std::string> path;      // segments; when opaque_path, path[0] holds it
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  bool has_host() const { return host_type != HostType::None; }

  // The serializer and the URL API's getters.
  std::string href() const;
  std::string protocol() const;  // scheme + ":"
  std::string host_port() const; // the API's "host": hostname[:port]
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;    // "" or "?" + query (empty query gives "")
  std::string hash() const;      // "" or "#" + fragment
  std::string origin() const;    // "null" for opaque origins
};

// Parses input against an optional base. None on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse(std::string_view input, std::string_view base);

// The Standard's host parser alone (for domain-to-ASCII tests); none on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque = false);

}  // namespace url
