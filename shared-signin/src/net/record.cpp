#include <limits>

#include "json_text.h"
#include "record_rules.h"
#include "shared_signin/folder.h"
#include "shared_signin/record.h"

namespace shared_signin {
namespace detail {
namespace {

constexpr const char* kExpected = "struct SharedRecord";

bool is_id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_token_byte(unsigned char c) {
  switch (c) {
    case '+': case '-': case '.': case '/': case '=': case '_': case '~':
      return true;
    default:
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  }
}

os::Error type_error(const char* what) {
  return os::error(std::string("invalid type for ") + what + ", expected " + kExpected);
}

bool read_version(const nlohmann::json& j, std::uint8_t& out) {
  if (!j.is_number_unsigned()) return false;  // a negative or fractional number is no u8 either
  auto n = j.get<std::uint64_t>();
  if (n > std::numeric_limits<std::uint8_t>::max()) return false;
  out = static_cast<std::uint8_t>(n);
  return true;
}

bool read_text(const nlohmann::json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}

bool read_time(const nlohmann::json& j, std::int64_t& out) {
  if (j.is_number_unsigned()) {
    auto n = j.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
    return true;
  }
  return false;
}

os::Result<SharedRecord> from_object(const nlohmann::json& j) {
  SharedRecord r;
  bool has_v = false, has_id = false, has_token = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    if (key == "v") {
      if (!read_version(*it, r.v)) return type_error("v");
      has_v = true;
    } else if (key == "user_id") {
      if (!read_text(*it, r.user_id)) return type_error("user_id");
      has_id = true;
    } else if (key == "refresh_token") {
      if (!read_text(*it, r.refresh_token)) return type_error("refresh_token");
      has_token = true;
    } else if (key == "updated_at") {
      if (!read_time(*it, r.updated_at)) return type_error("updated_at");
    }
  }
  if (!has_v) return os::error("missing field v");
  if (!has_id) return os::error("missing field user_id");
  if (!has_token) return os::error("missing field refresh_token");
  return r;
}

os::Result<SharedRecord> from_array(const nlohmann::json& j) {
  if (j.size() < 4) {
    return os::error("invalid length " + std::to_string(j.size()) + ", expected " + kExpected + " with 4 elements");
  }
  if (j.size() > 4) return os::error("trailing elements, expected " + std::string(kExpected) + " with 4 elements");
  SharedRecord r;
  if (!read_version(j[0], r.v)) return type_error("v");
  if (!read_text(j[1], r.user_id)) return type_error("user_id");
  if (!read_text(j[2], r.refresh_token)) return type_error("refresh_token");
  if (!read_time(j[3], r.updated_at)) return type_error("updated_at");
  return r;
}

}  // namespace

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (char c : user_id) {
    if (!is_id_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_valid_refresh_token(std::string_view token) {
  return token.size() >= 16 && token.size() <= 4096 && !has_non_token_byte(token);
}

os::Result<SharedRecord> parse_record(std::string_view text) {
  auto j = parse_json(text, /*refuse_repeated=*/true);
  if (!j) return os::error("not JSON, expected " + std::string(kExpected));
  if (j->is_object()) return from_object(*j);
  if (j->is_array()) return from_array(*j);
  return os::error(std::string("invalid type: ") + j->type_name() + ", expected " + kExpected);
}

}  // namespace detail

bool has_non_token_byte(std::string_view text) {
  for (char c : text) {
    if (!detail::is_token_byte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!detail::is_valid_user_id(user_id)) return std::nullopt;
  if (!detail::is_valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string record_to_json(const SharedRecord& record) {
  try {
    std::string out = "{\"v\":";
    out += std::to_string(record.v);
    out += ",\"user_id\":";
    out += nlohmann::json(record.user_id).dump();
    out += ",\"refresh_token\":";
    out += nlohmann::json(record.refresh_token).dump();
    out += ",\"updated_at\":";
    out += std::to_string(record.updated_at);
    out += '}';
    return out;
  } catch (const nlohmann::json::exception&) {
    return {};  // a text that is not UTF-8
  }
}

}  // namespace shared_signin
