#include "signin/signin_context.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "moxel/settings.h"
#include "os/system.h"
#include "shared_signin/client.h"

namespace shell {

std::atomic<std::int64_t> last_signed_out_at{0};

namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The UTF-8 sequence at the start of `text`; none when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<CodePoint> decode_utf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return CodePoint{b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return CodePoint{value, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::mutex server_mutex;
std::optional<SigninServer> server_override;

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto cp = decode_utf8(text);
    if (!cp || !is_white_space(cp->value)) break;
    text.remove_prefix(cp->length);
  }
  while (!text.empty()) {
    // The last sequence starts at most 3 bytes before the last byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto cp = decode_utf8(text.substr(start));
    if (!cp || start + cp->length != text.size() || !is_white_space(cp->value)) break;
    text.remove_suffix(cp->length);
  }
  return text;
}

bool shared_signin_enabled() {
  auto value = os::env_var("MOXEL_SHARED_SIGNIN");
  return !value || trim_white_space(*value) != "0";
}

SigninServer signin_server() {
  {
    std::lock_guard lock(server_mutex);
    if (server_override) return *server_override;
  }
  return SigninServer{std::string(settings::SIGNIN_ORIGIN), std::string(settings::TEST_CERT_FILE)};
}

void set_signin_server_for_tests(std::optional<SigninServer> server) {
  std::lock_guard lock(server_mutex);
  server_override = std::move(server);
}

shared_signin::SharedSignin build_shared_signin(std::string signin_dir) {
  shared_signin::VaultNames names = shared_signin::vault_names();
  SigninServer server = signin_server();
  return shared_signin::SharedSignin{std::move(names.service), std::move(names.account), std::move(signin_dir),
                                     shared_signin::LOCK_TIMEOUT,
                                     shared_signin::signin_http_client(std::move(server.origin),
                                                                       std::move(server.extra_ca_file))};
}

void signin_log(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  line.append("[moxel-signin] ").append(text).push_back('\n');
  // stderr is unbuffered: one fwrite is one write, so lines of several
  // threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace shell
