// A program that ends while the shared runtime is busy with TLS requests:
// bodies on the workers and blocking tasks they wait for each fetch the
// address given, over and over, with libcurl. Once every one of them has had
// an answer, the program ends through frame::exit_process with code 7.
//
//   exit_probe <https address> <CA file>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "frame/runtime.h"

namespace {

constexpr int kBodies = 4;      // fetch on a worker
constexpr int kBlocking = 4;    // fetch on the blocking pool, awaited by a body
std::atomic<int> g_fetched_by{0};

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

bool fetch(const std::string& url, const std::string& ca) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK;
}

// Fetches for good; counts itself once after its first answer.
void fetch_forever(const std::string& url, const std::string& ca) {
  bool counted = false;
  for (;;) {
    if (fetch(url, ca) && !counted) {
      counted = true;
      ++g_fetched_by;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string url = argv[1], ca = argv[2];
  curl_global_init(CURL_GLOBAL_DEFAULT);
  frame::Runtime& rt = frame::shared_runtime();
  for (int i = 0; i < kBodies; ++i) rt.spawn([url, ca] { fetch_forever(url, ca); });
  for (int i = 0; i < kBlocking; ++i) {
    rt.spawn([&rt, url, ca] {
      auto done = rt.spawn_blocking([url, ca] {
        fetch_forever(url, ca);
        return 0;
      });
      (void)frame::await_blocking(done);
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (g_fetched_by.load() < kBodies + kBlocking) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  frame::exit_process(7);
}
