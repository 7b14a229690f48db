// The engine's "--moxel-info" output reader on any text: no crash; the info
// is an object with installed true, an id of null unless service is the
// boolean true, and every other member of the chosen line kept in order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "remote/engine.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// The line the reader picks: the first whose first non-blank character is
// "{", without a CR before its LF.
std::string_view chosen_line(std::string_view output) {
  while (!output.empty()) {
    auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output = lf == std::string_view::npos ? std::string_view{} : output.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim_white_space_start(line).starts_with('{')) return line;
  }
  return "{}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  const Json info = shell::engine_info_from_output(output);
  if (!info.is_object()) std::abort();
  auto installed = info.find("installed");
  if (installed == info.end() || !installed->is_boolean() || !installed->get<bool>()) std::abort();
  auto service = info.find("service");
  const bool service_on = service != info.end() && service->is_boolean() && service->get<bool>();
  if (!service_on) {
    auto id = info.find("id");
    if (id == info.end() || !id->is_null()) std::abort();
  }
  try {
    (void)info.dump();  // the page's answer: must be writable as is
  } catch (const nlohmann::json::exception&) {
    std::abort();
  }

  // Every other member of the chosen line stays, in its order.
  const std::string_view line = chosen_line(output);
  if (line.find('\0') != std::string_view::npos) return 0;
  Json want = Json::parse(line, nullptr, false);
  if (!want.is_object()) want = Json::object();
  want["installed"] = true;
  if (!service_on) want["id"] = nullptr;
  if (info != want) std::abort();
  return 0;
}
