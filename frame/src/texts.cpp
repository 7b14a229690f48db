// The framework's error texts and the JSON reading and writing of page data.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app_core.h"
#include "text/utf8.h"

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

namespace {

// The first position from i on of a byte that ends a run of plain string
// characters: '"', '\\', a control character or a byte of a multi-byte
// sequence; n when there is none. Eight bytes a step: a long base64 text is
// all plain characters.
std::size_t plain_run_end(std::string_view t, std::size_t i) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  const std::size_t n = t.size();
  // A byte of v that is zero sets its high bit here (and may set those of
  // the bytes above it, which the byte loop below never reaches).
  auto zero_bytes = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    std::uint64_t special = (w | ((w - ones * 0x20) & ~w) | zero_bytes(w ^ (ones * '"')) |
                             zero_bytes(w ^ (ones * '\\'))) &
                            highs;
    if (special) break;
    i += 8;
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  return i;
}

// Reads the JSON string that opens at t[i] into `out` and moves i past it.
// False for anything this reader leaves to the full parser (\u escapes,
// control characters, ill-formed UTF-8, a missing end).
bool read_plain_string(std::string_view t, std::size_t& i, std::string& out) {
  const std::size_t n = t.size();
  ++i;
  while (i < n) {
    const std::size_t run = plain_run_end(t, i);
    out.append(t.data() + i, run - i);
    i = run;
    if (i >= n) return false;
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') {
      ++i;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (i + 1 >= n) return false;
      switch (t[i + 1]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false;
      }
      i += 2;
      continue;
    }
    const auto cp = text::decode_utf8(t.substr(i));
    if (!cp) return false;
    out.append(t.data() + i, cp->length);
    i += cp->length;
  }
  return false;
}

// The page API sends every call as compact objects whose members are all
// strings (the message, and most arguments: a download chunk is one long
// base64 string). Such a text is read here in one pass over its bytes; any
// other text, a repeated member included, gets none and goes to the full
// parser, which then gives the same value or the reason it has none.
std::optional<Json> parse_flat_string_object(std::string_view t) {
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return std::nullopt;
  Json object = Json::object();
  if (t.size() == 2) return object;
  std::size_t i = 1;
  std::string key, value;
  for (;;) {
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    key.clear();
    if (!read_plain_string(t, i, key)) return std::nullopt;
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    value.clear();
    if (!read_plain_string(t, i, value)) return std::nullopt;
    if (object.contains(key)) return std::nullopt;
    object.emplace(key, std::move(value));
    if (i >= t.size()) return std::nullopt;
    if (t[i] == '}') return i + 1 == t.size() ? std::optional<Json>(std::move(object)) : std::nullopt;
    if (t[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace

Result<Json> parse_page_json(std::string_view text) {
  if (auto flat = parse_flat_string_object(text)) return std::move(*flat);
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

Result<CallMessage> read_call_message(std::string_view message) {
  CallMessage call;
  // The compact form: a JSON string holds no raw line feed, so the first one
  // ends the command name.
  if (!message.empty() && message.front() == '"') {
    if (std::size_t end = message.find('\n'); end != std::string_view::npos) {
      const std::string_view head = message.substr(0, end);
      call.message_args = message.substr(end + 1);
      std::size_t i = 0;
      if (read_plain_string(head, i, call.cmd) && i == head.size()) return call;
      // Escapes the one-pass reader leaves alone, or no JSON string at all.
      auto cmd = parse_page_json(head);
      if (!cmd) return Error{cmd.error()};
      if (!cmd->is_string()) return Error{"`cmd` must be a string"};
      call.cmd = std::move(cmd->get_ref<std::string&>());
      return call;
    }
  }
  // {"cmd": text, "args": JSON text of the arguments object}
  auto parsed = parse_page_json(message);
  if (!parsed) return Error{parsed.error()};
  if (!parsed->is_object()) return Error{"expected an object"};
  auto cmd_it = parsed->find("cmd");
  if (cmd_it == parsed->end() || !cmd_it->is_string()) return Error{"`cmd` must be a string"};
  call.cmd = std::move(cmd_it->get_ref<std::string&>());
  if (auto a = parsed->find("args"); a != parsed->end() && !a->is_null()) {
    if (!a->is_string()) return Error{"`args` must be a JSON text"};
    call.owned = true;
    call.owned_args = std::move(a->get_ref<std::string&>());
  }
  return call;
}

}  // namespace detail
}  // namespace frame
