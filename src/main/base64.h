// The base64 decoder for download chunks sent by the page.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "os/result.h"

namespace shell {

inline constexpr const char* kBadBase64 = "bad base64";

// Decodes standard base64 (RFC 4648 alphabet). TAB, LF, CR and space are
// skipped anywhere; the first "=" ends the input, whatever follows it. Any
// other byte fails the whole call with "bad base64" and no bytes. Left-over
// bits at the end are dropped unchecked, so a lone last character yields
// nothing. The output is allocated once, never grown.
os::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace shell
