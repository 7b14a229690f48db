// Putting texts into page scripts.
#pragma once

#include <string>
#include <string_view>

namespace frame {

// The text as a double-quoted JavaScript string literal: the double quote and
// the backslash are escaped with a backslash, newline, carriage return and tab
// as "\n", "\r", "\t", every other control character as "\u{hex}"; all other
// characters, non-ASCII ones included, stand as they are. Bytes that are not
// UTF-8 come out as U+FFFD.
std::string quote_js_string(std::string_view text);

}  // namespace frame
