#include "remote/engine_scripts.h"

#include <array>

#include "os/process.h"
#include "text/utf8.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPasswordMinChars = 8;
constexpr std::size_t kPasswordMaxBytes = 128;

// Besides the ASCII apostrophe PowerShell takes the typographic single
// quotes as quote characters, so each of them ends a '...' literal.
constexpr std::array<std::string_view, 4> kTypographicSingleQuotes = {
    "\xE2\x80\x98",  // U+2018
    "\xE2\x80\x99",  // U+2019
    "\xE2\x80\x9A",  // U+201A
    "\xE2\x80\x9B",  // U+201B
};

std::size_t single_quote_length_at(std::string_view text, std::size_t i) {
  if (text[i] == '\'') return 1;
  for (std::string_view q : kTypographicSingleQuotes) {
    if (text.substr(i, q.size()) == q) return q.size();
  }
  return 0;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string path_text(const fs::path& path) { return text::utf8_lossy(path.string()); }

}  // namespace

bool password_acceptable(std::string_view password) {
  if (password.size() > kPasswordMaxBytes) return false;
  if (code_point_count(password) < kPasswordMinChars) return false;
  for (std::size_t i = 0; i < password.size(); ++i) {
    if (password[i] == '"' || single_quote_length_at(password, i) != 0) return false;
  }
  return true;
}

std::string powershell_literal(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t quote = single_quote_length_at(text, i);
    if (quote != 0) {
      out.append(text.substr(i, quote)).append(text.substr(i, quote));
      i += quote;
    } else {
      out.push_back(text[i++]);
    }
  }
  out.push_back('\'');
  return out;
}

std::string install_service_script(const fs::path& engine) {
  return "Start-Process -FilePath " + powershell_literal(path_text(engine)) + " -ArgumentList " +
         powershell_literal(kEngineInstallService) + " -Verb RunAs -WindowStyle Hidden";
}

std::string password_arguments(std::string_view password) {
  return os::quote_windows_arg(std::string(kEnginePassword)) + " " + os::quote_windows_arg(std::string(password));
}

std::string set_password_script(const fs::path& engine, std::string_view password) {
  return "Start-Process -FilePath " + powershell_literal(path_text(engine)) + " -ArgumentList " +
         powershell_literal(password_arguments(password)) + " -Verb RunAs -WindowStyle Hidden -Wait";
}

}  // namespace shell
