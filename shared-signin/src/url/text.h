// Small text helpers shared inside the library.
#pragma once

#include <string_view>

namespace shared_signin::detail {

bool is_utf8(std::string_view text);

// Drops Unicode white space (the White_Space property) at both ends. Bytes
// that are not UTF-8 end the trimming on that side.
std::string_view trim_white_space(std::string_view text);

}  // namespace shared_signin::detail
