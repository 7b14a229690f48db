// Local network helpers for tests (this system only).
#pragma once

#include <string>

namespace test_support {

// A port on 127.0.0.1 where nothing listens (one the system just handed out
// and took back); -1 when none was handed out.
int closed_port();

// A port on 127.0.0.1 held bound and never listening while this lives: no
// server of a test running beside it can take the port, and a connection to
// it is refused. port() is -1 when none was handed out; release() lets it go.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }
  void release();

 private:
  int fd_ = -1;
  int port_ = -1;
};

// Makes a self-signed EC certificate for 127.0.0.1 and localhost with the
// openssl tool, valid for two days; false when the tool failed.
bool make_certificate(const std::string& cert_file, const std::string& key_file);

}  // namespace test_support
