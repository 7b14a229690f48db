// An HTTPS server on 127.0.0.1 for tests and benchmarks, serving on a thread
// of its own: set its routes and settings on http(), then listen().
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <httplib.h>

namespace test_support {

class HttpsServer {
 public:
  // The certificate and its key, PEM files (see make_certificate).
  HttpsServer(const std::string& cert_file, const std::string& key_file);
  ~HttpsServer() { stop(); }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  httplib::SSLServer& http() { return server_; }

  // Binds 127.0.0.1:port (0: one the system picks) and serves until stop();
  // back once it takes connections. False when the port could not be had.
  bool listen(int port = 0);
  // Ends serving (waits for the requests in hand); again is harmless.
  void stop();

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  int port_ = -1;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace test_support
