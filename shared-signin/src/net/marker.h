// Writing the "signed-out-at" marker, inside the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin::detail {

// The value the next marker takes: the later of now and one past the
// previous value (held at the largest value rather than wrapping).
std::int64_t next_signed_out_at(std::int64_t now, std::int64_t previous);

// Creates the folder (errors ignored) and replaces its marker with the value
// and a line feed; write errors are ignored.
void write_signed_out_at(const std::string& dir, std::int64_t value);

// The marker text read back: white space trimmed, an optional sign, decimal
// digits, in range. None otherwise.
std::optional<std::int64_t> parse_signed_out_at(std::string_view text);

}  // namespace shared_signin::detail
