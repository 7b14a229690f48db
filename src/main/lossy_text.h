// Bytes read back as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The bytes as UTF-8, every ill-formed sequence (each maximal ill-formed
// subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace shell
