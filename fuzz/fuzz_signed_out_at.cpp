// The signed-out-at marker's number rule on any text: no crash; a value it
// reads is written back (as the marker writer does) to a text that reads to
// the same value; and any signed 64-bit number, written with a line feed and
// surrounded by blanks, reads back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "marker.h"

namespace {

using shared_signin::detail::parse_signed_out_at;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = parse_signed_out_at(text);
  if (got) {
    // A value only ever comes from a text with a decimal digit in it.
    bool digit = false;
    for (char c : text) digit = digit || is_ascii_digit(c);
    if (!digit) std::abort();
    auto again = parse_signed_out_at(std::to_string(*got) + "\n");
    if (!again || *again != *got) std::abort();
  }

  if (size >= sizeof(std::int64_t)) {
    std::int64_t n;
    std::memcpy(&n, data, sizeof n);
    const std::string written = std::to_string(n);
    for (const std::string& form : {written + "\n", " \t" + written + "\r\n", written}) {
      auto back = parse_signed_out_at(form);
      if (!back || *back != n) std::abort();
    }
    if (n >= 0) {
      auto plus = parse_signed_out_at("+" + written);
      if (!plus || *plus != n) std::abort();
    }
    // One digit more is out of range or another number, never this one.
    auto longer = parse_signed_out_at(written + "0");
    if (n != 0 && longer && *longer == n) std::abort();
  }
  return 0;
}
