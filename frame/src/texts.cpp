// The framework's error texts and the JSON reading and writing of page data.
#include <string>
#include <vector>

#include "app_core.h"

namespace frame {

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string invalid_arg_text(std::string_view command, std::string_view arg,
                             std::string_view reason) {
  std::string s = "invalid args `";
  s.append(arg).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

namespace detail {

std::string window_not_found_text(std::string_view label) {
  return "window `" + std::string(label) + "` not found";
}
std::string webview_not_found_text(std::string_view label) {
  return "webview `" + std::string(label) + "` not found";
}
std::string loop_not_running_text() { return "the event loop is not running"; }
std::string loop_dropped_call_text() { return "the event loop dropped the call"; }
std::string no_answer_text(std::string_view command) {
  return "command `" + std::string(command) + "` returned no answer";
}
std::string invalid_message_text(std::string_view reason) {
  return "invalid command message: " + std::string(reason);
}
std::string window_exists_text(std::string_view label) {
  return "a window with the label `" + std::string(label) + "` already exists";
}
std::string empty_label_text() { return "a window label must not be empty"; }

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_unsigned: return "an unsigned integer";
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    default: return "an unknown value";
  }
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
// Deep enough for any real page data, shallow enough that the recursive
// copy and dump of the value cannot exhaust a thread's stack.
constexpr int kMaxDepth = 512;
}  // namespace

Result<Json> parse_page_json(std::string_view text) {
  // nlohmann stops at a raw NUL and reports success; JSON never holds one.
  if (text.find('\0') != std::string_view::npos) return Error{"not valid JSON"};
  std::vector<std::set<std::string>> keys;  // one set per open object
  std::optional<std::string> problem;
  auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if (problem) return true;
    if (depth > kMaxDepth) {
      problem = "nested too deeply";
    } else if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      const std::string& k = parsed.get_ref<const std::string&>();
      if (!keys.back().insert(k).second) problem = "repeated key `" + k + "`";
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (problem) return Error{*problem};
  if (value.is_discarded()) return Error{"not valid JSON"};
  return value;
}

}  // namespace detail
}  // namespace frame
