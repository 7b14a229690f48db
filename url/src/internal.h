// Pieces shared by the parser, the host parser and the serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char c, EncodeSet set);

inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Percent-decodes bytes ("%zz" stays as it is).
std::string percent_decode(std::string_view input);

// True when the input is well-formed UTF-8 (no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view input);
// Replaces every ill-formed sequence by U+FFFD, as a UTF-8 decoder does.
std::string repair_utf8(std::string_view input);

// The Standard's domain-to-ASCII with beStrict false; none on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

struct Host {
  HostType type = HostType::None;
  std::string text;  // serialized
};

std::optional<Host> parse_host(std::string_view input, bool is_opaque);

// The scheme's default port, or -1 when it has none.
int default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline unsigned char to_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
inline int hex_value(unsigned char c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

}  // namespace url::detail
