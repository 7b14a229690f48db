// The stored-record reader on any text: no crash, and a record it reads
// back is written by record_to_json to a text that reads back to the same
// record (or to nothing at all, when a text in it is not UTF-8).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "record_rules.h"
#include "shared_signin/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = shared_signin::detail::parse_record(text);
  if (!got.ok()) {
    if (got.error().empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const shared_signin::SharedRecord& r = *got;
  // The rules never throw, whatever the texts hold.
  (void)shared_signin::detail::is_valid_user_id(r.user_id);
  (void)shared_signin::detail::is_valid_refresh_token(r.refresh_token);

  const std::string written = shared_signin::record_to_json(r);
  if (written.empty()) return 0;
  auto again = shared_signin::detail::parse_record(written);
  if (!again.ok() || again->v != r.v || again->user_id != r.user_id || again->refresh_token != r.refresh_token ||
      again->updated_at != r.updated_at) {
    std::fprintf(stderr, "record does not read back: %s\n", written.c_str());
    std::abort();
  }
  if (shared_signin::record_to_json(*again) != written) std::abort();
  return 0;
}
