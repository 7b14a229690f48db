// The baseline of the URL parse figures: GLib's URI parser (RFC 3986, not
// the URL Standard) on the same inputs as url_bench, in URLs per second.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <string>
#include <vector>

#include "test_data.h"

namespace {

struct Input {
  std::string text;
  GUri* base = nullptr;  // kept for the life of the program
};

const std::vector<Input>& conformance_inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    auto data = url_test::load(URL_TEST_DATA, "urltestdata.json");
    for (const auto& c : data) {
      if (!c.is_object()) continue;
      Input in{c["input"].get<std::string>()};
      if (c["base"].is_string()) {
        in.base = g_uri_parse(c["base"].get<std::string>().c_str(), G_URI_FLAGS_NONE, nullptr);
        if (!in.base) continue;
      }
      out.push_back(std::move(in));
    }
    return out;
  }();
  return inputs;
}

void report(benchmark::State& state, std::size_t urls) {
  state.counters["urls_per_second"] = benchmark::Counter(static_cast<double>(urls), benchmark::Counter::kIsRate);
}

void BM_GUriParseConformanceInputs(benchmark::State& state) {
  const auto& inputs = conformance_inputs();
  if (inputs.empty()) {
    state.SkipWithError("no conformance data");
    return;
  }
  std::size_t urls = 0;
  for (auto _ : state) {
    for (const auto& in : inputs) {
      GUri* u = in.base ? g_uri_parse_relative(in.base, in.text.c_str(), G_URI_FLAGS_NONE, nullptr)
                        : g_uri_parse(in.text.c_str(), G_URI_FLAGS_NONE, nullptr);
      benchmark::DoNotOptimize(u);
      if (u) g_uri_unref(u);
    }
    urls += inputs.size();
  }
  report(state, urls);
}
BENCHMARK(BM_GUriParseConformanceInputs);

void BM_GUriParsePanelUrl(benchmark::State& state) {
  std::size_t urls = 0;
  for (auto _ : state) {
    GUri* u = g_uri_parse("https://app.moxel.ir/app/tolvane?standalone=1&sv=1.0.0.10", G_URI_FLAGS_NONE, nullptr);
    benchmark::DoNotOptimize(u);
    if (u) g_uri_unref(u);
    ++urls;
  }
  report(state, urls);
}
BENCHMARK(BM_GUriParsePanelUrl);

}  // namespace

BENCHMARK_MAIN();
