// The engine's own script-message round trip, without the framework: the
// baseline of the channel benchmark. No GTK or WebKit type appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace frame::bench {

// Messages of the bare page and what the native side does with them:
//  "ping"         answers null; its arrival time is handed to on_ping
//  "done:" + text hands the text to on_done, answers null
//  anything else  answers its length (a chunk)
struct BareHandlers {
  std::function<void(std::int64_t arrival_us)> on_ping;
  std::function<void(const std::string& text)> on_done;
};

class BareChannel {
 public:
  // Adds a message handler with reply named "bare", in the default world, to
  // the web view `view` (a WebKitWebView*): its page can post straight to it,
  // beside the framework's channel, in the same document and process.
  BareChannel(void* view, BareHandlers handlers);
  ~BareChannel();  // removes the handler
  BareChannel(const BareChannel&) = delete;
  BareChannel& operator=(const BareChannel&) = delete;

  // Runs script in the page.
  void run_script(const std::string& script);

  struct State;

 private:
  State* state_;
};

// The monotonic clock both sides of the benchmark read, in microseconds.
std::int64_t now_us();

}  // namespace frame::bench
