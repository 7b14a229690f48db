// url_path on any address: no crash; the answer starts with exactly one "/"
// and, after that slash, is a piece of the address as given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared_signin/handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view address(reinterpret_cast<const char*>(data), size);
  const std::string path = shared_signin::url_path(address);
  if (path.empty() || path[0] != '/') std::abort();
  if (path.size() > 1 && path[1] == '/') std::abort();  // would name another host
  if (address.find(std::string_view(path).substr(1)) == std::string_view::npos) std::abort();
  if (path.size() > address.size() + 1) std::abort();
  return 0;
}
