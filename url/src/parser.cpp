// The basic URL parser: the Standard's state machine, run over the UTF-8
// bytes of the input. Every delimiter is ASCII, so working on bytes gives the
// same result as working on code points, and percent-encoding a byte at a
// time is the UTF-8 percent-encoding of its code point.
#include <charconv>

#include "internal.h"
#include "text/utf8.h"

namespace url {
namespace detail {

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

namespace {

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

constexpr int kEof = -1;

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (to_lower(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(lower[i])) return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Trims leading and trailing C0 controls and spaces and drops every tab and
// newline. Returns a view of `input` when nothing inside needs removing.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  if (input.find('\t') == std::string_view::npos && input.find('\n') == std::string_view::npos &&
      input.find('\r') == std::string_view::npos)
    return input;
  storage.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
  return storage;
}

}  // namespace

std::optional<Url> basic_parse(std::string_view raw, const Url* base) {
  std::string cleaned_storage;
  std::string_view input = clean_input(raw, cleaned_storage);
  std::string repaired;
  if (!text::is_utf8(input)) {
    repaired = text::utf8_lossy(input);
    input = repaired;
  }

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  buffer.reserve(input.size());
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  const std::size_t n = input.size();
  auto char_at = [&](std::size_t k) -> int {
    return k < n ? static_cast<unsigned char>(input[k]) : kEof;
  };
  auto remaining_starts_with = [&](std::size_t p, char c) { return p + 1 < n && input[p + 1] == c; };

  // The pointer may step back to "before the start" (one below zero); it is
  // kept as a signed offset for that.
  for (std::ptrdiff_t p = 0;; ++p) {
    const std::size_t up = static_cast<std::size_t>(p);
    const int c = char_at(up);
    const bool slash_like = c == '/' || (special && c == '\\');

    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_ascii_alpha(static_cast<unsigned char>(c)) ||
                          is_ascii_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(up, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            url.path.emplace_back();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(up, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host_type = base->host_type;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host_type = base->host_type;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(up, '/'))
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || slash_like || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          std::size_t end = up + 1;
          while (end < n && input[end] != '@' && input[end] != '/' && input[end] != '?' && input[end] != '#' &&
                 !(special && input[end] == '\\'))
            ++end;
          buffer.append(input.substr(up, end - up));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host_type = host->type;
          url.host = std::move(host->text);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || slash_like || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host_type = host->type;
          url.host = std::move(host->text);
          buffer.clear();
          state = State::PathStart;
        } else if (c == '[' || c == ']') {
          inside_brackets = c == '[';
          buffer.push_back(static_cast<char>(c));
        } else {
          std::size_t end = up + 1;
          while (end < n && input[end] != ':' && input[end] != '/' && input[end] != '?' && input[end] != '#' &&
                 input[end] != '[' && input[end] != ']' && !(special && input[end] == '\\'))
            ++end;
          buffer.append(input.substr(up, end - up));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::Port:
        if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || slash_like || c == '?' || c == '#') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            if (static_cast<int>(port) == default_port(url.scheme))
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        special = true;
        url.host_type = HostType::Empty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host_type = base->host_type;
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(input.substr(up)))
              shorten_path(url);
            else
              url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host_type = base->host_type;
            url.host = base->host;
            if (!starts_with_windows_drive_letter(input.substr(up)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive-letter quirk: buffer is kept and becomes the first
            // path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_type = HostType::Empty;
            url.host.clear();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::nullopt;
            if (host->text == "localhost") {
              host->type = HostType::Empty;
              host->text.clear();
            }
            url.host_type = host->type;
            url.host = std::move(host->text);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        url.path.reserve(4);
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || slash_like || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash_like) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash_like) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          auto path_stop = [special](char d) { return d == '/' || (special && d == '\\') || d == '?' || d == '#'; };
          p = static_cast<std::ptrdiff_t>(append_encoded_run(buffer, input, up, EncodeSet::Path, path_stop)) - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is encoded, so that
          // the serialization keeps it.
          const int next = char_at(up + 1);
          url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          auto stop = [](char d) { return d == '?' || d == '#' || d == ' '; };
          p = static_cast<std::ptrdiff_t>(append_encoded_run(url.path[0], input, up, EncodeSet::C0Control, stop)) - 1;
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          auto stop = [](char d) { return d == '#'; };
          p = static_cast<std::ptrdiff_t>(append_encoded_run(
                  *url.query, input, up, special ? EncodeSet::SpecialQuery : EncodeSet::Query, stop)) - 1;
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          auto stop = [](char) { return false; };
          p = static_cast<std::ptrdiff_t>(append_encoded_run(*url.fragment, input, up, EncodeSet::Fragment, stop)) - 1;
        }
        break;
    }
    if (p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

}  // namespace detail

std::optional<Url> parse(std::string_view input, const Url* base) { return detail::basic_parse(input, base); }

std::optional<Url> parse(std::string_view input, std::string_view base) {
  auto b = detail::basic_parse(base, nullptr);
  if (!b) return std::nullopt;
  return detail::basic_parse(input, &*b);
}

}  // namespace url
