#include "main/base64.h"

#include <array>
#include <cstring>

namespace shell {

namespace {

// Per-byte class: 0-63 the digit's value, or one of these.
constexpr std::uint8_t kSkip = 0x40;
constexpr std::uint8_t kEnd = 0x41;
constexpr std::uint8_t kInvalid = 0x42;

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(i);
    t['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = kSkip;
  t['\n'] = kSkip;
  t['\r'] = kSkip;
  t[' '] = kSkip;
  t['='] = kEnd;
  return t;
}

constexpr auto kClass = make_classes();

// For the fast path: a digit's value already shifted to its place in a group
// of four, or a bit above the 24 data bits for anything that is not a digit.
constexpr std::uint32_t kNotDigit = 1u << 24;

constexpr std::array<std::uint32_t, 256> make_shifted(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = kClass[c] < 64 ? static_cast<std::uint32_t>(kClass[c]) << shift : kNotDigit;
  }
  return t;
}

constexpr auto kD0 = make_shifted(18);
constexpr auto kD1 = make_shifted(12);
constexpr auto kD2 = make_shifted(6);
constexpr auto kD3 = make_shifted(0);

inline std::uint32_t group(const unsigned char* s) {
  return kD0[s[0]] | kD1[s[1]] | kD2[s[2]] | kD3[s[3]];
}

// Writes the group's 3 bytes as the first 3 of a 4-byte store; the caller
// guarantees one byte of room past them.
inline void put_group(std::uint8_t* out, std::uint32_t g) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(g >> 16), static_cast<std::uint8_t>(g >> 8),
                                 static_cast<std::uint8_t>(g), 0};
  std::memcpy(out, bytes, 4);
}

}  // namespace

os::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();

  // At most 6 bits per input byte: 3n/4 bytes, which the bound below covers
  // with room for the fast path's 4-byte stores.
  std::vector<std::uint8_t> out(n / 4 * 3 + 3);
  std::uint8_t* o = out.data();

  std::uint32_t acc = 0;  // pending bits, the newest at the bottom
  int bits = 0;
  std::size_t i = 0;
  for (;;) {
    // Whole groups of four digits while no bits are pending: two groups per
    // round, a group that holds anything else drops to the byte loop.
    if (bits == 0) {
      while (i + 8 <= n) {
        std::uint32_t a = group(s + i);
        std::uint32_t b = group(s + i + 4);
        if ((a | b) & kNotDigit) break;
        put_group(o, a);
        put_group(o + 3, b);
        o += 6;
        i += 8;
      }
      if (i + 4 <= n) {
        std::uint32_t a = group(s + i);
        if (!(a & kNotDigit)) {
          put_group(o, a);
          o += 3;
          i += 4;
          continue;
        }
      }
    }
    if (i >= n) break;
    std::uint8_t c = kClass[s[i++]];
    if (c < 64) {
      acc = (acc << 6) | c;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *o++ = static_cast<std::uint8_t>(acc >> bits);
        acc &= (1u << bits) - 1;
      }
    } else if (c == kSkip) {
      continue;
    } else if (c == kEnd) {
      break;
    } else {
      return os::Error{kBadBase64};
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace shell
