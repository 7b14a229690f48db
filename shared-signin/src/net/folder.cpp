#include <charconv>
#include <cstdio>
#include <limits>

#include "text/utf8.h"
#include "files.h"
#include "marker.h"
#include "os/system.h"
#include "shared_signin/folder.h"

namespace shared_signin {
namespace {

// The 64-bit FNV-1a hash; the folder name uses its low 32 bits.
std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::optional<std::string> non_empty_var(const char* name) {
  auto value = os::env_var(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string signin_dir() {
  if (auto dir = non_empty_var("MOXEL_SIGNIN_DIR")) return *dir;
  std::string base = non_empty_var("XDG_RUNTIME_DIR").value_or(os::temp_dir());

  // A HOME that is not UTF-8 counts as none.
  std::string home = os::env_var("HOME").value_or("");
  if (!text::is_utf8(home)) home.clear();
  char name[32];
  std::snprintf(name, sizeof name, "moxel-signin-%08x", static_cast<unsigned>(fnv1a_64(home) & 0xffffffffu));
  return detail::join_path(base, name);
}

std::int64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

namespace detail {

std::optional<std::int64_t> parse_signed_out_at(std::string_view text) {
  if (!text::is_utf8(text)) return std::nullopt;
  std::string_view digits = text::trim_white_space(text);
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

std::int64_t next_signed_out_at(std::int64_t now, std::int64_t previous) {
  std::int64_t after = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  return now > after ? now : after;
}

void write_signed_out_at(const std::string& dir, std::int64_t value) {
  // Replaced whole: every app reading the marker at any moment reads the old
  // value or the new one, never an empty or half-written text.
  if (auto folder = open_private_dir(dir, true, nullptr)) {
    (void)replace_file(*folder, kMarkerFile, std::to_string(value) + "\n");
  }
}

}  // namespace detail

std::int64_t read_signed_out_at(const std::string& dir) {
  // A folder that is not private, and a marker that is not a regular file
  // (a named pipe would block the reader), read as no marker.
  auto folder = detail::open_private_dir(dir, false, nullptr);
  if (!folder) return 0;
  auto text = detail::read_regular_file(*folder, detail::kMarkerFile);
  if (!text) return 0;
  return detail::parse_signed_out_at(*text).value_or(0);
}

}  // namespace shared_signin
