// The access matcher's origin patterns on any pattern and page address: no
// crash, and the access decision over a one-grant table agrees with
// origin_matches and the window glob.
//
// Input: pattern, a 0 byte, page address, a 0 byte, window label (any part
// may be missing).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/context.h"
#include "url/url.h"

namespace {

std::string_view take_part(std::string_view& rest) {
  auto nul = rest.find('\0');
  std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view pattern = take_part(rest);
  const std::string_view page = take_part(rest);
  const std::string_view label = take_part(rest);

  const frame::CallOrigin remote = frame::CallOrigin::remote(std::string(pattern));
  const bool matches = frame::origin_matches(remote, page);
  const bool local = frame::origin_matches(frame::CallOrigin::local(), page);

  auto parsed = url::parse(page);
  if (!parsed && (matches || local)) std::abort();  // an address that does not parse matches nothing
  if (local && parsed->scheme != frame::LOCAL_SCHEME) std::abort();

  // A pattern always matches its own address when that address carries no
  // wildcard.
  if (pattern.find('*') == std::string_view::npos) {
    auto own = url::parse(pattern);
    if (own && own->has_host() && !own->host.empty() && !frame::origin_matches(remote, own->href())) std::abort();
  }

  frame::CommandAccessTable table;
  table.allowed["cmd"] = {frame::CommandGrant{std::nullopt, {"main", "private-*"}, {}, remote}};
  const bool label_ok = frame::glob_match("main", label) || frame::glob_match("private-*", label);
  const frame::Access want = matches && label_ok ? frame::Access::Allowed : frame::Access::NotAllowed;
  if (frame::check_command_access(table, "cmd", label, label, page) != want) std::abort();

  // A deny grant with the same origin wins over the allow grant.
  table.denied["cmd"] = {frame::CommandGrant{std::nullopt, {"*"}, {}, remote}};
  const frame::Access denied = frame::check_command_access(table, "cmd", label, label, page);
  if (matches ? denied != frame::Access::NotAllowed : denied != want) std::abort();
  return 0;
}
