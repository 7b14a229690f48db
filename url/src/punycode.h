// Punycode (RFC 3492) over code points, for domain to ASCII.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url::detail {

// Labels of more code points than this are refused by both directions: the
// algorithm is quadratic in the label's length, and no real label comes near
// (DNS allows 63 bytes).
inline constexpr std::size_t kMaxPunycodeLabel = 1024;

// Encodes code points into Punycode (without the "xn--" prefix).
std::optional<std::string> punycode_encode(const std::vector<char32_t>& input);
// Decodes Punycode (without the "xn--" prefix); none when malformed.
std::optional<std::vector<char32_t>> punycode_decode(std::string_view input);

// The code points of UTF-8 text (the callers pass well-formed UTF-8; an
// ill-formed byte would read as U+FFFD).
std::vector<char32_t> utf8_to_code_points(std::string_view s);

}  // namespace url::detail
