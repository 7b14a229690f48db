// UTF-8 text at the bottom of every layer: decoding and checking, the lossy
// reading of bytes, writing a code point, UTF-16 both ways and the Unicode
// white-space trim. No allocation but for the texts it returns; no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes of its UTF-8 sequence
};

// Whether a three-byte sequence may encode a surrogate (U+D800..U+DFFF).
// Windows texts may hold lone surrogates; they travel as UTF-8 in which
// each is its own three-byte sequence (the "WTF-8" form).
enum class Surrogates { refuse, allow };

// The well-formed UTF-8 sequence at the start of `bytes`; none when there is
// none (an empty text, a stray or missing continuation byte, an overlong
// form, a value past U+10FFFF, a surrogate unless allowed).
std::optional<CodePoint> decode_utf8(std::string_view bytes, Surrogates surrogates = Surrogates::refuse);

// True when every byte belongs to a well-formed sequence (no surrogates).
bool is_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal ill-formed subpart (the bytes a decoder
// takes in before it sees the sequence cannot be completed, at least one)
// replaced by one U+FFFD, as the Encoding Standard's decoder does.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `cp` (a lone surrogate as its own three-byte
// sequence; callers decide whether to allow them).
void append_utf8(std::string& out, char32_t cp);

// UTF-8 to UTF-16: none when the text is not UTF-8 (with Surrogates::allow,
// an encoded surrogate becomes that code unit).
std::optional<std::u16string> utf8_to_utf16(std::string_view bytes, Surrogates surrogates = Surrogates::refuse);

// UTF-16 to UTF-8: with Surrogates::refuse none when a surrogate is unpaired;
// with Surrogates::allow an unpaired one is written as its own sequence.
std::optional<std::string> utf16_to_utf8(std::u16string_view units, Surrogates surrogates = Surrogates::refuse);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Drops Unicode white space at the start / at both ends; a byte that is not
// part of well-formed UTF-8 ends the trimming on its side.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace text
