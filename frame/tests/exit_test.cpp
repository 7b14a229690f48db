// The process ends with the code it was asked for while runtime workers and
// blocking threads are in the middle of TLS requests (the library clean-up
// at exit must not run under them).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support/files.h"
#include "test_support/net.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// The probe's wait status, or none when it did not end in time (it is then
// killed).
std::optional<int> run_probe(const std::string& url, const std::string& ca) {
  std::string probe = FRAME_EXIT_PROBE;
  char* argv[] = {probe.data(), const_cast<char*>(url.c_str()), const_cast<char*>(ca.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ) != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

TEST(ExitProcess, EndsWithItsCodeWhileWorkersAreInTlsRequests) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string cert = dir / "cert.pem", key = dir / "key.pem";
  ASSERT_TRUE(test_support::make_certificate(cert, key));

  httplib::SSLServer server(cert.c_str(), key.c_str());
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1);
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto status = run_probe(url, cert);
    ASSERT_TRUE(status) << "the probe did not end";
    EXPECT_FALSE(WIFSIGNALED(*status)) << "ended by signal " << WTERMSIG(*status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 7);
  }
  server.stop();
  listener.join();
}

}  // namespace
