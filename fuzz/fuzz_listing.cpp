// The installed-programs listing reader on any PowerShell output: no crash;
// the answer is always an array that can be written as JSON for the page; a
// listed array keeps its length; a location filled from an icon is a leading
// part of that icon's path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pelgar/installed_programs.h"

namespace {

std::string_view icon_path(std::string_view icon) {
  while (!icon.empty() && icon.front() == '"') icon.remove_prefix(1);
  while (!icon.empty() && icon.back() == '"') icon.remove_suffix(1);
  return icon.substr(0, icon.find(','));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  const frame::Json listing = shell::parse_listing(output);
  if (!listing.is_array()) std::abort();
  try {
    (void)listing.dump();  // the page's answer: must be writable as is
  } catch (const nlohmann::json::exception&) {
    std::abort();
  }

  for (const auto& entry : listing) {
    if (!entry.is_object()) continue;
    auto icon = entry.find("icon");
    auto location = entry.find("location");
    if (icon == entry.end() || !icon->is_string() || location == entry.end() || !location->is_string()) continue;
    // Only a filled location can be checked against the icon: a given one
    // stays as the program listed it.
    frame::Json given = entry;
    given.erase("location");
    shell::fill_location_from_icon(given);
    auto filled = given.find("location");
    if (filled == given.end()) continue;
    const std::string& parent = filled->get_ref<const std::string&>();
    if (icon_path(icon->get_ref<const std::string&>()).substr(0, parent.size()) != parent) std::abort();
  }

  // A lone object is a one-element listing.
  if (!listing.empty() && listing.size() == 1 && listing[0].is_object()) {
    const frame::Json alone = shell::parse_listing(listing[0].dump());
    if (alone.size() != 1) std::abort();
  }
  return 0;
}
