// Text to speech through the "spd-say" tool, where one is installed.
#pragma once

#include <optional>
#include <string>

#include "frame/frame.h"

namespace shell {

// "spd-say" when "which spd-say" starts and exits with 0; none otherwise.
std::optional<std::string> find_speech_tool();

// Sync. Whether a speech tool exists; probed once per process.
frame::Result<frame::Json> tts_available(frame::Invoke& invoke);
// Sync. `text` (text), `lang`? (text), `rate`? (number, 1.0 is normal).
frame::Result<frame::Json> tts_speak(frame::Invoke& invoke);
// Sync. Cancels speech in progress; always null.
frame::Result<frame::Json> tts_stop(frame::Invoke& invoke);

}  // namespace shell
