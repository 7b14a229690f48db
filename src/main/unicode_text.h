// Unicode white space in UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace shell {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes of its UTF-8 sequence
};

// The well-formed UTF-8 sequence at the start of `text`; none when it is not
// one (overlong forms, surrogates and values past U+10FFFF included).
std::optional<CodePoint> decode_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Drops Unicode white space at the start / at both ends; a byte that is not
// part of well-formed UTF-8 ends the trimming on its side.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace shell
