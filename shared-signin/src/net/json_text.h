// JSON text in, JSON value out, without exceptions.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shared_signin::detail {

// One JSON value with nothing but white space after it. A NUL byte anywhere
// is a failure (the parser would stop there and report success). With
// `refuse_repeated`, an object that names a member twice is a failure too.
std::optional<nlohmann::json> parse_json(std::string_view text, bool refuse_repeated);

}  // namespace shared_signin::detail
