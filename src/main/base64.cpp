#include "main/base64.h"

#include <array>
#include <bit>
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

// The fast path reads two characters at once: a table over every pair of
// bytes (the first in the low byte) gives their 12 bits, or a flag bit for a
// pair that holds anything but digits.
constexpr std::uint16_t kNotDigits = 0x8000;

struct PairTable {
  std::uint16_t bits[65536];
};

const PairTable& pair_table() {
  static const PairTable table = [] {
    PairTable t{};
    for (unsigned i = 0; i < 65536; ++i) {
      std::uint8_t first = kClass[i & 0xFF], second = kClass[i >> 8];
      t.bits[i] = first < 64 && second < 64 ? static_cast<std::uint16_t>(first << 6 | second) : kNotDigits;
    }
    return t;
  }();
  return table;
}

inline unsigned pair_at(const unsigned char* s) { return s[0] | static_cast<unsigned>(s[1]) << 8; }

// Stores the 48 bits of v as 6 bytes, most significant first, with one
// 8-byte store; the caller guarantees room for all 8.
inline void put_48(std::uint8_t* out, std::uint64_t v) {
  std::uint64_t be = v << 16;
  if constexpr (std::endian::native == std::endian::little) be = __builtin_bswap64(be);
  std::memcpy(out, &be, 8);
}

}  // namespace

os::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();

  // At most 6 bits per input byte: 3n/4 bytes. The bound below covers that
  // with room for the fast path's wide stores (see there), so it is the one
  // allocation of the call.
  std::vector<std::uint8_t> out(n / 4 * 3 + 3);
  std::uint8_t* o = out.data();
  const PairTable& pairs = pair_table();

  std::uint32_t acc = 0;  // pending bits, the newest at the bottom
  int bits = 0;
  std::size_t i = 0;
  for (;;) {
    // Whole groups of four digits while no bits are pending, eight characters
    // a round; a group holding anything else drops to the byte loop. The
    // 8-byte stores need 4 more input bytes behind the group for room, so
    // the last groups go four at a time with 4-byte stores.
    if (bits == 0) {
      while (i + 12 <= n) {
        unsigned a = pairs.bits[pair_at(s + i)], b = pairs.bits[pair_at(s + i + 2)];
        unsigned c = pairs.bits[pair_at(s + i + 4)], d = pairs.bits[pair_at(s + i + 6)];
        if ((a | b | c | d) & kNotDigits) break;
        put_48(o, std::uint64_t(a) << 36 | std::uint64_t(b) << 24 | std::uint64_t(c) << 12 | d);
        o += 6;
        i += 8;
      }
      if (i + 4 <= n) {
        unsigned a = pairs.bits[pair_at(s + i)], b = pairs.bits[pair_at(s + i + 2)];
        if (!((a | b) & kNotDigits)) {
          std::uint32_t g = a << 12 | b;
          const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(g >> 16), static_cast<std::uint8_t>(g >> 8),
                                         static_cast<std::uint8_t>(g), 0};
          std::memcpy(o, bytes, 4);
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
