#include "test_support/https_server.h"

#include <chrono>

namespace test_support {

HttpsServer::HttpsServer(const std::string& cert_file, const std::string& key_file)
    : server_(cert_file.c_str(), key_file.c_str()) {}

bool HttpsServer::listen(int port) {
  if (thread_.joinable() || !server_.is_valid()) return false;
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) {
    port_ = -1;
    return false;
  }
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    ended_ = true;
  });
  while (!server_.is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void HttpsServer::stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

}  // namespace test_support
