// decode_base64 against a plain bit-by-bit decoder written from the rules:
// no crash, the same bytes for a valid text, and no bytes at all for a text
// holding a byte outside the alphabet and the skipped blanks.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "main/base64.h"

namespace {

std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return std::nullopt;
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = shell::decode_base64(text);
  auto want = reference_decode(text);
  if (!want) {
    if (got.ok() || got.error() != shell::kBadBase64) std::abort();
    return 0;
  }
  if (!got.ok() || *got != *want) std::abort();
  // The output never outgrows its one allocation.
  if (got->capacity() > size / 4 * 3 + 3) std::abort();
  return 0;
}
