#include "main/speech.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "os/process.h"
#include "text/utf8.h"

namespace shell {

namespace {

constexpr std::size_t MAX_SPOKEN = 400;  // Unicode scalar values

// The speech-tool cache of tts_available; event-loop thread only.
bool probed = false;
bool available = false;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The first `count` scalar values of UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// True when the text is empty or holds only White_Space characters. Any
// byte sequence that is not well-formed counts as something to speak.
bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

// The page's rate (1.0 normal) as the tool's -100..100 scale.
int tool_rate(double rate) {
  const float r = static_cast<float>(std::clamp(rate, 0.1, 2.0));
  const float scaled = std::round((r - 1.0f) * 100.0f);
  return std::clamp(static_cast<int>(scaled), -100, 100);
}

// "fa-IR" and "fa_IR" give "fa".
std::string tool_language(const std::string& lang) { return lang.substr(0, lang.find_first_of("-_")); }

void cancel_speech(const std::string& tool) {
  os::Command stop = os::new_command(tool);
  stop.args = {"-C"};
  (void)os::run_and_wait(stop);
}

}  // namespace

std::optional<std::string> find_speech_tool() {
  os::Command which = os::new_command("which");
  which.args = {"spd-say"};
  which.out = os::Stdio::Null;
  which.err = os::Stdio::Null;
  auto code = os::run_and_wait(which);
  if (!code || *code != 0) return std::nullopt;
  return std::string("spd-say");
}

frame::Result<frame::Json> tts_available(frame::Invoke&) {
  if (!probed) {
    available = find_speech_tool().has_value();
    probed = true;
  }
  return frame::Json(available);
}

frame::Result<frame::Json> tts_speak(frame::Invoke& invoke) {
  auto text = invoke.arg_string("text");
  if (!text) return frame::Error{text.error()};
  auto lang = invoke.arg_opt_string("lang");
  if (!lang) return frame::Error{lang.error()};
  auto rate = invoke.arg_opt_number("rate");
  if (!rate) return frame::Error{rate.error()};

  std::optional<std::string> tool = find_speech_tool();
  if (!tool) return frame::Error{"no tts backend"};
  const std::string_view spoken = first_scalars(*text, MAX_SPOKEN);
  if (is_blank(spoken)) return frame::Json(nullptr);

  cancel_speech(*tool);
  os::Command say = os::new_command(*tool);
  say.args = {"-r", std::to_string(tool_rate(rate->value_or(1.0)))};
  if (*lang) {
    say.args.push_back("-l");
    say.args.push_back(tool_language(**lang));
  }
  // The page's text is never read as an option, even when it begins with "-".
  say.args.push_back("--");
  say.args.emplace_back(spoken);
  say.out = os::Stdio::Null;
  say.err = os::Stdio::Null;
  frame::Status started = os::spawn_detached(say);
  if (!started) return frame::Error{started.error()};
  return frame::Json(nullptr);
}

frame::Result<frame::Json> tts_stop(frame::Invoke&) {
  if (std::optional<std::string> tool = find_speech_tool()) cancel_speech(*tool);
  return frame::Json(nullptr);
}

}  // namespace shell
