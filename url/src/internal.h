// Pieces shared by the parser, the host parser and the serializer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

namespace tables {

// encode[set][byte]: whether the byte is in the set.
using EncodeTable = std::array<std::array<bool, 256>, 6>;

constexpr EncodeTable make_encode_table() {
  EncodeTable t{};
  // Each set is an earlier set plus some characters.
  auto derive = [&t](EncodeSet set, EncodeSet from, std::string_view chars) {
    t[static_cast<int>(set)] = t[static_cast<int>(from)];
    for (char c : chars) t[static_cast<int>(set)][static_cast<unsigned char>(c)] = true;
  };
  auto& c0 = t[static_cast<int>(EncodeSet::C0Control)];
  for (int c = 0; c < 256; ++c) c0[c] = c < 0x20 || c > 0x7E;
  derive(EncodeSet::Fragment, EncodeSet::C0Control, " \"<>`");
  derive(EncodeSet::Query, EncodeSet::C0Control, " \"#<>");
  derive(EncodeSet::SpecialQuery, EncodeSet::Query, "'");
  derive(EncodeSet::Path, EncodeSet::Query, "?^`{}");
  derive(EncodeSet::Userinfo, EncodeSet::Path, "/:;=@[\\]|");
  return t;
}

inline constexpr EncodeTable encode = make_encode_table();

}  // namespace tables

inline bool in_encode_set(unsigned char c, EncodeSet set) { return tables::encode[static_cast<int>(set)][c]; }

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

// Appends input[from..] to out, percent-encoded with `set`, up to the first
// byte for which stop() holds. Gives that byte's index (or input.size()).
template <typename Stop>
std::size_t append_encoded_run(std::string& out, std::string_view input, std::size_t from, EncodeSet set,
                               Stop stop) {
  std::size_t i = from;
  while (i < input.size()) {
    std::size_t plain = i;
    while (plain < input.size() && !in_encode_set(static_cast<unsigned char>(input[plain]), set) &&
           !stop(input[plain]))
      ++plain;
    out.append(input.data() + i, plain - i);
    i = plain;
    if (i == input.size() || stop(input[i])) break;
    append_encoded(out, static_cast<unsigned char>(input[i]), set);
    ++i;
  }
  return i;
}

// Percent-decodes bytes ("%zz" stays as it is).
std::string percent_decode(std::string_view input);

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
