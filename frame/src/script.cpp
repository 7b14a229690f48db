// Texts as JavaScript string literals.
#include <cstdint>
#include <cstdio>

#include "frame/script.h"
#include "text/utf8.h"

namespace frame {

std::string quote_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // A byte that does not start a well-formed sequence is one U+FFFD.
    auto decoded = text::decode_utf8(text.substr(i));
    const char32_t cp = decoded ? decoded->value : U'\uFFFD';
    i += decoded ? decoded->length : 1;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The control characters: C0, DEL and C1.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          text::append_utf8(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace frame
