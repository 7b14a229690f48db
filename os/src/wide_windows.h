// UTF-8 <-> UTF-16 for the Windows API.
//
// Windows texts (environment values, file names, command lines) are UTF-16
// that may hold lone surrogates. They are handed out as UTF-8 in which a lone
// surrogate is written as its own three-byte sequence (the "WTF-8" form), so
// a value read can be written back unchanged, while any check for valid
// UTF-8 still refuses it. Going the other way the same form is accepted;
// anything else that is not UTF-8 is an error.
#pragma once

#include <string>
#include <string_view>

#include "os/result.h"

namespace os::win {

Result<std::wstring> to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

}  // namespace os::win
