// Parse throughput of the URL parser, in URLs per second.
//   url_bench                      every input of the conformance data
//   url_bench --benchmark_filter=Panel   one typical panel address
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "test_data.h"
#include "url/url.h"

namespace {

struct Input {
  std::string text;
  std::optional<url::Url> base;
};

const std::vector<Input>& conformance_inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    auto data = url_test::load(URL_TEST_DATA, "urltestdata.json");
    for (const auto& c : data) {
      if (!c.is_object()) continue;
      Input in{c["input"].get<std::string>(), std::nullopt};
      if (c["base"].is_string()) {
        in.base = url::parse(c["base"].get<std::string>());
        if (!in.base) continue;  // the case is about a failing base
      }
      out.push_back(std::move(in));
    }
    return out;
  }();
  return inputs;
}

void report(benchmark::State& state, std::size_t urls) {
  state.counters["urls_per_second"] =
      benchmark::Counter(static_cast<double>(urls), benchmark::Counter::kIsRate);
}

void BM_ParseConformanceInputs(benchmark::State& state) {
  const auto& inputs = conformance_inputs();
  if (inputs.empty()) {
    state.SkipWithError("no conformance data");
    return;
  }
  std::size_t urls = 0;
  for (auto _ : state) {
    for (const auto& in : inputs) {
      auto u = url::parse(in.text, in.base ? &*in.base : nullptr);
      benchmark::DoNotOptimize(u);
    }
    urls += inputs.size();
  }
  report(state, urls);
}
BENCHMARK(BM_ParseConformanceInputs);

void BM_ParsePanelUrl(benchmark::State& state) {
  std::size_t urls = 0;
  for (auto _ : state) {
    auto u = url::parse("https://app.moxel.ir/app/tolvane?standalone=1&sv=1.0.0.10");
    benchmark::DoNotOptimize(u);
    ++urls;
  }
  report(state, urls);
}
BENCHMARK(BM_ParsePanelUrl);

void BM_ParseIdnUrl(benchmark::State& state) {
  std::size_t urls = 0;
  for (auto _ : state) {
    auto u = url::parse("https://b\xC3\xBC" "cher.example/\xE2\x98\x83?q#f");
    benchmark::DoNotOptimize(u);
    ++urls;
  }
  report(state, urls);
}
BENCHMARK(BM_ParseIdnUrl);

void BM_Href(benchmark::State& state) {
  auto u = url::parse("https://user:pw@app.moxel.ir:8443/app/tolvane/x/y?standalone=1#top");
  std::size_t urls = 0;
  for (auto _ : state) {
    auto href = u->href();
    benchmark::DoNotOptimize(href);
    ++urls;
  }
  report(state, urls);
}
BENCHMARK(BM_Href);

}  // namespace

BENCHMARK_MAIN();
