#include "text/utf8.h"

#include <cstdint>

namespace text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Scan {
  std::size_t length;  // of the well-formed sequence, or of the ill-formed subpart
  bool ok;
};

// The sequence at the start of `s` (not empty): its length when well-formed,
// otherwise the length of its maximal ill-formed subpart (at least 1).
Scan scan(std::string_view s, Surrogates surrogates) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(0);
  if (c < 0x80) return {1, true};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED && surrogates == Surrogates::refuse) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) return {k, false};
    const std::uint8_t t = b(k);
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return {k, false};
  }
  return {need + 1, true};
}

char32_t value_of(std::string_view s, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  static constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t v = b(0) & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) v = (v << 6) | (b(k) & 0x3F);
  return v;
}

}  // namespace

std::optional<CodePoint> decode_utf8(std::string_view bytes, Surrogates surrogates) {
  if (bytes.empty()) return std::nullopt;
  const Scan s = scan(bytes, surrogates);
  if (!s.ok) return std::nullopt;
  return CodePoint{value_of(bytes, s.length), s.length};
}

bool is_utf8(std::string_view bytes) {
  std::uint8_t any = 0;
  for (char c : bytes) any |= static_cast<std::uint8_t>(c);
  if (any < 0x80) return true;  // ASCII
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Scan s = scan(bytes.substr(i), Surrogates::refuse);
    if (!s.ok) return false;
    i += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Scan s = scan(bytes.substr(i), Surrogates::refuse);
    if (s.ok) {
      out.append(bytes.substr(i, s.length));
    } else {
      out.append(kReplacement);
    }
    i += s.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::u16string> utf8_to_utf16(std::string_view bytes, Surrogates surrogates) {
  std::u16string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto cp = decode_utf8(bytes, surrogates);
    if (!cp) return std::nullopt;
    if (cp->value >= 0x10000) {
      const char32_t v = cp->value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp->value));
    }
    bytes.remove_prefix(cp->length);
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units, Surrogates surrogates) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const bool paired = cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
      if (paired) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else if (surrogates == Surrogates::refuse) {
        return std::nullopt;
      }
    }
    append_utf8(out, cp);
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  while (!text.empty()) {
    auto cp = decode_utf8(text);
    if (!cp || !is_white_space(cp->value)) break;
    text.remove_prefix(cp->length);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  while (!text.empty()) {
    // The last sequence starts at most 3 bytes before the last byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto cp = decode_utf8(text.substr(start));
    if (!cp || start + cp->length != text.size() || !is_white_space(cp->value)) break;
    text.remove_suffix(cp->length);
  }
  return text;
}

}  // namespace text
