// The record's rules and its stored form, inside the library.
#pragma once

#include <string_view>

#include "os/result.h"
#include "shared_signin/record.h"

namespace shared_signin::detail {

bool is_valid_user_id(std::string_view user_id);
bool is_valid_refresh_token(std::string_view token);

// The stored JSON text read back: an object (members in any order, unknown
// ones ignored, updated_at optional) or the array [v, user_id,
// refresh_token, updated_at]. Only the shape and types are checked here, not
// the record's rules.
os::Result<SharedRecord> parse_record(std::string_view text);

}  // namespace shared_signin::detail
