// URL parsing and serialization by the WHATWG URL Standard.
//
// url::parse runs the Standard's basic URL parser (with an optional base);
// the record's getters give the same texts as the Standard's URL API
// (href, protocol, username, password, host, hostname, port, pathname,
// search, hash, origin). Hosts go through domain-to-ASCII: an all-ASCII
// domain is lower-cased, any other goes through UTS #46 as the Standard sets
// it up.
//
// Every function is a pure function of its arguments: no exceptions, no
// global state, safe to call from any thread. Input is taken as UTF-8; bytes
// that are not well-formed UTF-8 are read as U+FFFD, as a browser reads
// them.
//
// Host comparisons should compare `host` (or origin()) of parsed records,
// never the input texts: "https://APP.example%2Ecom\\@x/" and the like are
// only what they look like after parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

enum class HostType {
  None,    // no host at all ("mailto:x", "sc:/p")
  Domain,  // an ASCII domain, IDNA applied ("xn--bcher-kva.example")
  IPv4,    // "127.0.0.1", from any of the number forms
  IPv6,    // "[::1]", in the Standard's compressed form
  Opaque,  // the host of a non-special URL, percent-encoded ("sc://h%C3%A9/")
  Empty,   // the empty host ("file:///p", "sc:///p")
};

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded (also the API's username getter)
  std::string password;  // percent-encoded (also the API's password getter)
  HostType host_type = HostType::None;
  std::string host;      // serialized host ("[...]" for IPv6); empty when none or empty
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;
  std::vector<std::string> path;      // segments; when opaque_path, path[0] holds it
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  // http, https, ws, wss, ftp, file.
  bool is_special() const;
  bool has_host() const { return host_type != HostType::None; }

  // The serializer and the URL API's getters.
  std::string href() const;
  std::string protocol() const;   // scheme + ":"
  std::string host_port() const;  // the API's "host": hostname[:port]
  std::string hostname() const;
  std::string port_text() const;  // the API's "port": "" or the number
  std::string pathname() const;
  std::string search() const;     // "" or "?" + query (an empty query gives "")
  std::string hash() const;       // "" or "#" + fragment (an empty fragment gives "")
  std::string origin() const;     // "scheme://host[:port]", or "null" for opaque origins
};

// Parses input against an optional base (a relative reference needs one).
// None on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
// The same with the base given as text; none when the base itself fails.
std::optional<Url> parse(std::string_view input, std::string_view base);

// The Standard's host parser alone: the serialized host, none on failure.
// is_opaque is true for the host of a non-special URL.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque = false);

}  // namespace url
