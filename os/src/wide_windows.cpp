#include "wide_windows.h"

#include "text/utf8.h"

namespace os::win {

// wchar_t is UTF-16 on Windows.
Result<std::wstring> to_wide(std::string_view text) {
  auto wide = text::utf8_to_utf16(text, text::Surrogates::allow);
  if (!wide) return error("the text is not valid UTF-8");
  return std::wstring(wide->begin(), wide->end());
}

std::string from_wide(std::wstring_view text) {
  std::u16string units(text.begin(), text.end());
  return *text::utf16_to_utf8(units, text::Surrogates::allow);
}

}  // namespace os::win
