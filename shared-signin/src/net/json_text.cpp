#include "json_text.h"

#include <set>
#include <string>
#include <vector>

namespace shared_signin::detail {

std::optional<nlohmann::json> parse_json(std::string_view text, bool refuse_repeated) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  bool repeated = false;
  std::vector<std::set<std::string>> open_objects;
  nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event,
                                                nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open_objects.emplace_back();
    } else if (event == E::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == E::key && !open_objects.empty() && parsed.is_string()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(),
                                               refuse_repeated ? watch : nullptr,
                                               /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

}  // namespace shared_signin::detail
