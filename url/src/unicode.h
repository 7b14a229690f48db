// The character properties and the normalization that domain to ASCII reads,
// from the Unicode Character Database of the same version as the IDNA
// mapping table (unicode_props.inc, made by url/tools/make_unicode_props.py).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

enum class BidiClass : std::uint8_t {
  L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI,
};

enum class JoiningType : std::uint8_t { U, C, D, L, R, T };

// Canonical_Combining_Class (9 is a virama).
int combining_class(char32_t c);
// General_Category is a mark (Mn, Mc or Me).
bool is_mark(char32_t c);
BidiClass bidi_class(char32_t c);
JoiningType joining_type(char32_t c);

// Normalization Form C.
std::u32string to_nfc(std::u32string_view s);

}  // namespace url::detail
