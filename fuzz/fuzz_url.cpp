// Fuzzes the URL parser: no input may crash it, and the serialization of any
// parsed URL must parse again to the same serialization.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

void check_round_trip(const url::Url& u) {
  const std::string href = u.href();
  auto again = url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href does not round-trip: %s -> %s\n", href.c_str(),
                 again ? again->href().c_str() : "(failure)");
    std::abort();
  }
  // Every getter must run cleanly too.
  (void)u.origin();
  (void)u.host_port();
  (void)u.search();
  (void)u.hash();
}

const url::Url& base(int which) {
  static const url::Url bases[] = {
      *url::parse("https://user:pw@example.com:8443/a/b/c?q=1#f"),
      *url::parse("file:///C:/dir/file.txt"),
      *url::parse("sc://host/p/q"),
      *url::parse("sc:opaque?x"),
  };
  return bases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto u = url::parse(input)) check_round_trip(*u);
  // The first byte picks a base for a second, relative parse.
  if (size > 0) {
    if (auto u = url::parse(input.substr(1), &base(data[0] % 4))) check_round_trip(*u);
  }
  (void)url::parse_host(input);
  (void)url::parse_host(input, true);
  return 0;
}
