// The sign-in record shared by the maker's desktop apps on one machine, and
// its rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

struct SharedRecord {
  std::uint8_t v = 1;         // format version; only 1 is valid
  std::string user_id;        // 1..64 bytes of A-Z a-z 0-9 - _
  std::string refresh_token;  // 16..4096 bytes of the token alphabet
  std::int64_t updated_at = 0;  // ms since the Unix epoch; 0 when the stored text has none
};

// True when some byte is outside the token alphabet
// (A-Z a-z 0-9 + - . / = _ ~).
bool has_non_token_byte(std::string_view text);

// A record with v 1 and updated_at = now_ms(), or none when either text
// breaks the rules (user id checked first).
std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token);

// {"v":1,"user_id":"...","refresh_token":"...","updated_at":N}: compact, in
// this member order. The empty text when the record cannot be written
// (a text that is not UTF-8).
std::string record_to_json(const SharedRecord& record);

}  // namespace shared_signin
