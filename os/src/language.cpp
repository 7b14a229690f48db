// Locale names to Windows language identifiers.
#include <cstdint>
#include <string>
#include <string_view>

#include "os/system.h"

namespace os {

namespace {

struct LanguageId {
  std::string_view code;
  std::uint16_t id;  // primary language with its default sublanguage
};

constexpr LanguageId kLanguages[] = {
    {"ar", 0x0401}, {"az", 0x042C}, {"cs", 0x0405}, {"de", 0x0407}, {"el", 0x0408},
    {"en", 0x0409}, {"es", 0x0C0A}, {"fa", 0x0429}, {"fr", 0x040C}, {"he", 0x040D},
    {"hi", 0x0439}, {"hu", 0x040E}, {"id", 0x0421}, {"it", 0x0410}, {"ja", 0x0411},
    {"ko", 0x0412}, {"nl", 0x0413}, {"pl", 0x0415}, {"ps", 0x0463}, {"pt", 0x0416},
    {"ru", 0x0419}, {"sv", 0x041D}, {"th", 0x041E}, {"tr", 0x041F}, {"uk", 0x0422},
    {"ur", 0x0420}, {"vi", 0x042A}, {"zh", 0x0804},
};

constexpr std::uint16_t kEnglish = 0x0409;

}  // namespace

std::uint16_t windows_language_id(const std::string& locale_name) {
  size_t end = locale_name.find_first_of("_.@-");
  std::string code = locale_name.substr(0, end);
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& l : kLanguages) {
    if (l.code == code) return l.id;
  }
  // "C", "POSIX" and languages this table does not know read as English.
  return kEnglish;
}

}  // namespace os
