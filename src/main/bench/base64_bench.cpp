// decode_base64 on one page chunk (2 MiB of bytes, as the installer page
// sends them) beside GLib's decoder on the same text and a plain copy of the
// same decoded bytes (the ceiling). Every rate counts the decoded bytes.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "main/base64.h"

namespace {

constexpr std::size_t kChunkBytes = 2 * 1024 * 1024;

std::string encode(const std::vector<std::uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  if (i < bytes.size()) {
    std::uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

const std::vector<std::uint8_t>& chunk_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kChunkBytes);
    std::mt19937 rng(1);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return bytes;
}

void BM_DecodeChunk(benchmark::State& state) {
  const std::string text = encode(chunk_bytes());
  for (auto _ : state) {
    auto bytes = shell::decode_base64(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(chunk_bytes().size()));
}
BENCHMARK(BM_DecodeChunk)->Unit(benchmark::kMicrosecond);

void BM_GLibDecodeChunk(benchmark::State& state) {
  const std::string text = encode(chunk_bytes());
  for (auto _ : state) {
    gsize n = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &n);
    benchmark::DoNotOptimize(bytes);
    g_free(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(chunk_bytes().size()));
}
BENCHMARK(BM_GLibDecodeChunk)->Unit(benchmark::kMicrosecond);

void BM_MemcpyChunk(benchmark::State& state) {
  const auto& src = chunk_bytes();
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_MemcpyChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
