// Domain to ASCII: UTS #46 ToASCII with the Standard's settings, through
// libidn2 (non-transitional processing).
#include <idn2.h>

#include <cstdlib>

#include "internal.h"

namespace url::detail {
namespace {

bool needs_idna(std::string_view domain) {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) return true;
    if (c == '.') label_start = i + 1;
    if (i == label_start + 3 && to_lower(static_cast<unsigned char>(domain[i - 3])) == 'x' &&
        to_lower(static_cast<unsigned char>(domain[i - 2])) == 'n' && domain[i - 1] == '-' && c == '-')
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (!needs_idna(domain)) {
    // Pure ASCII without A-labels: UTS #46 only lower-cases it.
    std::string out(domain);
    for (char& c : out) c = static_cast<char>(to_lower(static_cast<unsigned char>(c)));
    return out;
  }
  std::string in(domain);
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()),
                          reinterpret_cast<uint8_t**>(&out), IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return std::nullopt;
  std::string result(out);
  idn2_free(out);
  return result;
}

}  // namespace url::detail
