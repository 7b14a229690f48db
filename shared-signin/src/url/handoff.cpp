#include "shared_signin/handoff.h"

#include "moxel/settings.h"
#include "text/utf8.h"

namespace shared_signin {

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string url_path(std::string_view address) {
  std::string_view rest = text::trim_white_space(address);
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  auto at = rest.find_first_of("/?#");
  if (at == std::string_view::npos) return "/";
  std::string path;
  if (rest[at] != '/') path = "/";
  path += rest.substr(at);
  // "//host/..." would read as another host to whoever opens it.
  auto slashes = path.find_first_not_of('/');
  if (slashes == std::string::npos) slashes = path.size();
  if (slashes > 1) path.erase(0, slashes - 1);
  return path;
}

std::string handoff_url(std::string_view origin, std::string_view ticket, std::string_view next) {
  std::string url(origin);
  url += "/api/sso/session?ticket=";
  url += percent_encode(ticket);
  url += "&next=";
  url += percent_encode(next);
  return url;
}

std::string handoff_url(std::string_view ticket, std::string_view next) {
  return handoff_url(settings::SIGNIN_ORIGIN, ticket, next);
}

}  // namespace shared_signin
