// A real HTTPS sign-in server on 127.0.0.1 (cpp-httplib, a certificate made
// when the test starts) that the sign-in module is pointed at.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../../shared-signin/tests/tls_server.h"
#include "signin/signin_context.h"

namespace signin_test {

inline const std::string TICKET = "ticket-0123456789abcdef";
inline const std::string NEW_REFRESH = "rotated-refresh-0123456789";

inline Answer json_answer(const std::string& body, int status = 200) { return Answer{status, body}; }

inline std::string session_reply(const std::string& user_id = "user-7", const std::string& refresh = NEW_REFRESH) {
  return R"({"user":{"id":")" + user_id + R"("},"token":"access-1","refreshToken":")" + refresh + R"("})";
}

// The server and the module pointed at it, for the life of the object.
class SigninServerScope {
 public:
  SigninServerScope() : cert_(make_test_cert(dir_, "server")) {
    if (cert_.cert.empty()) return;
    server_ = std::make_unique<TlsServer>(cert_.cert.c_str(), cert_.key.c_str());
    shell::set_signin_server_for_tests(shell::SigninServer{server_->origin(), cert_.cert});
  }
  ~SigninServerScope() { shell::set_signin_server_for_tests(std::nullopt); }

  bool ready() const { return server_ != nullptr; }
  TlsServer& operator*() { return *server_; }
  TlsServer* operator->() { return server_.get(); }
  const std::string& cert_file() const { return cert_.cert; }

 private:
  TempDir dir_;
  TestCert cert_;
  std::unique_ptr<TlsServer> server_;
};

}  // namespace signin_test
