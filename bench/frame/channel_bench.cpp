// The page channel on the real web view, beside the engine's bare channel:
// the round trip of a trivial command (median and p99) and the throughput of
// a 2.8 MB text argument (a 2 MiB chunk in base64; rates count the 2 MiB).
//
// Both run in one page of one web view, in turns: a warm-up round each, then
// measured rounds, framework and bare alternating. A round trip is
// the time between two consecutive calls arriving at the native side, which
// is one whole cycle: the answer back to the page and the next call out.
//
// Run it on a display, e.g.: scripts/test-session build/bench/frame/frame_channel_bench
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bare_channel.h"
#include "frame/frame.h"
#include "frame/webkitgtk.h"
#include "frame_bench_pages.h"

namespace {

constexpr int kPings = 1000;  // per round
constexpr int kChunks = 10;   // per round
constexpr int kMeasuredRounds = 3;

struct Rounds {
  std::vector<std::int64_t> arrivals;  // of the current round
  std::vector<double> trips_us;        // of the measured rounds
  double chunk_ms = 0;
  int chunks = 0;
  std::size_t chunk_bytes = 0;
  int done = 0;  // rounds finished, warm-up included
};

struct Bench {
  Rounds framework, bare;
  std::unique_ptr<frame::bench::BareChannel> bare_channel;
  bool framework_ready = false, bare_ready = false;
  int step = 0;  // even: a framework round, odd: a bare one
  std::unique_ptr<frame::App> app;
};

Bench bench;

void finish_round(Rounds& r, double chunk_ms, int chunks, std::size_t bytes) {
  bool warm_up = r.done == 0;
  ++r.done;
  if (!warm_up) {
    for (std::size_t i = 1; i < r.arrivals.size(); ++i) {
      r.trips_us.push_back(static_cast<double>(r.arrivals[i] - r.arrivals[i - 1]));
    }
    r.chunk_ms += chunk_ms;
    r.chunks += chunks;
    r.chunk_bytes = bytes;
  }
  r.arrivals.clear();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void report() {
  double fw_median = percentile(bench.framework.trips_us, 0.5) / 1000;
  double fw_p99 = percentile(bench.framework.trips_us, 0.99) / 1000;
  double bare_median = percentile(bench.bare.trips_us, 0.5) / 1000;
  double bare_p99 = percentile(bench.bare.trips_us, 0.99) / 1000;
  auto mbps = [](const Rounds& r) {
    return r.chunk_ms > 0 ? static_cast<double>(r.chunk_bytes) * r.chunks / (r.chunk_ms / 1000) / 1e6 : 0;
  };
  std::printf("frame channel benchmark (real web view)\n");
  std::printf("round trip of a trivial command, %zu calls: median %.3f ms, p99 %.3f ms\n",
              bench.framework.trips_us.size(), fw_median, fw_p99);
  std::printf("bare engine round trip,          %zu calls: median %.3f ms, p99 %.3f ms\n",
              bench.bare.trips_us.size(), bare_median, bare_p99);
  std::printf("ratio of the medians (framework / bare): %.2f (goal: at most 1.20)\n",
              bare_median > 0 ? fw_median / bare_median : 0.0);
  std::printf("argument of %zu raw bytes as base64 text, %d calls each (MB/s of raw bytes):\n",
              bench.framework.chunk_bytes, bench.framework.chunks);
  std::printf("  framework %.1f MB/s (%.1f ms a call), bare engine %.1f MB/s (%.1f ms a call)\n",
              mbps(bench.framework), bench.framework.chunks ? bench.framework.chunk_ms / bench.framework.chunks : 0,
              mbps(bench.bare), bench.bare.chunks ? bench.bare.chunk_ms / bench.bare.chunks : 0);
  std::fflush(stdout);
}

// The next round, or the end.
void next_step() {
  if (!bench.framework_ready || !bench.bare_ready) return;
  if (bench.step >= 2 * (kMeasuredRounds + 1)) {
    report();
    bench.bare_channel.reset();
    bench.app->request_exit(0);
    return;
  }
  bool framework = bench.step % 2 == 0;
  ++bench.step;
  if (framework) {
    (void)bench.app->emit("bench://round", frame::Json{{"pings", kPings}, {"chunks", kChunks}});
  } else {
    bench.bare_channel->run_script("bareRound(" + std::to_string(kPings) + ", " + std::to_string(kChunks) + ")");
  }
}

void on_bare_done(const std::string& text) {
  auto j = frame::Json::parse(text, nullptr, false);
  if (j.is_discarded()) return;
  finish_round(bench.bare, j.value("chunk_ms", 0.0), j.value("chunks", 0), j.value("bytes", std::size_t{0}));
  next_step();
}

bool handle(frame::Invoke call) {
  const std::string& cmd = call.command();
  if (cmd == "bench_ping") {
    bench.framework.arrivals.push_back(frame::bench::now_us());
    call.resolve(nullptr);
    return true;
  }
  if (cmd == "bench_chunk") {
    auto data = call.arg_string("data");
    call.answer(data ? frame::Result<frame::Json>(frame::Json(data->size())) : frame::Error{data.error()});
    return true;
  }
  if (cmd == "bench_round_done") {
    const auto& a = call.args();
    finish_round(bench.framework, a.value("chunk_ms", 0.0), a.value("chunks", 0), a.value("bytes", std::size_t{0}));
    call.resolve(nullptr);
    next_step();
    return true;
  }
  if (cmd == "bench_page_ready") {
    call.resolve(nullptr);
    bench.framework_ready = true;
    frame::WebView view = call.webview();
    (void)view.with_webview([](void* native) {
      frame::bench::BareHandlers h;
      h.on_ping = [](std::int64_t t) { bench.bare.arrivals.push_back(t); };
      h.on_done = on_bare_done;
      bench.bare_channel = std::make_unique<frame::bench::BareChannel>(native, std::move(h));
      bench.bare_ready = true;
      next_step();
    });
    return true;
  }
  return false;
}

}  // namespace

int main() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  frame::AppSpec spec;
  frame::Context& c = spec.context;
  c.product_name = "frame-channel-bench";
  c.identifier = "bench.frame.channel";
  c.package = {"frame-channel-bench", "0.1.0", "", ""};
  c.pages.pages["/bench.html"] = frame_bench_pages_bench_html;
  frame::CommandGrant grant;
  grant.windows = {"bench"};
  grant.context = frame::CallOrigin::local();
  for (const char* cmd : {"bench_ping", "bench_chunk", "bench_round_done", "bench_page_ready",
                          "plugin:event|listen"}) {
    c.access.allowed[cmd] = {grant};
  }
  spec.invoke_handler = handle;
  spec.setup = [](frame::App& app) -> frame::Status {
    bench.app = std::make_unique<frame::App>(app);
    frame::WindowSettings w;
    w.label = "bench";
    w.url = frame::WebviewUrl::local("bench.html");
    w.title = "channel bench";
    auto made = app.create_window(w);
    if (!made) return frame::Error{made.error()};
    return {};
  };
  auto code = frame::run_app(std::move(spec), frame::make_webkitgtk_backend());
  bench.app.reset();
  if (!code) {
    std::fprintf(stderr, "frame_channel_bench: %s\n", code.error().c_str());
    return 1;
  }
  return *code;
}
