// The sign-in server client against a real HTTPS server on 127.0.0.1, its
// certificate trusted through the client's extra authority.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "../src/net/client_internal.h"
#include "os/memory_vault.h"
#include "shared_signin/client.h"
#include "shared_signin/folder.h"
#include "shared_signin/signout.h"
#include "shared_signin/store.h"
#include "tls_server.h"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;
using signin_test::Answer;
using signin_test::TlsServer;

class ServerClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy of the machine must not get between the client and 127.0.0.1.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      os::unset_env_var(name);
    }
    os::set_env_var("no_proxy", "127.0.0.1,localhost");
    os::set_env_var("NO_PROXY", "127.0.0.1,localhost");
    certs_ = new signin_test::TempDir;
    cert_ = signin_test::make_test_cert(*certs_, "server");
    other_cert_ = signin_test::make_test_cert(*certs_, "other");
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(cert_.cert.empty()) << "openssl could not make a certificate";
    server_ = std::make_unique<TlsServer>(cert_.cert.c_str(), cert_.key.c_str());
    client_ = signin_http_client(server_->origin(), cert_.cert);
  }

  static inline signin_test::TempDir* certs_ = nullptr;
  static inline signin_test::TestCert cert_, other_cert_;
  std::unique_ptr<TlsServer> server_;
  HttpClient client_;
};

const std::string kTicket = "ticket-0123456789";  // 17 bytes
const std::string kSession = R"({"user":{"id":"u-1","name":"x"},"token":"acc","refreshToken":"ref-0123456789abcd"})";

// The three calls whose answers are read, each reduced to its NetError.
struct Call {
  const char* name;
  const char* path;
  std::function<std::optional<NetError>(const HttpClient&)> run;
};

template <class T>
std::optional<NetError> error_of(const NetResult<T>& r) {
  return r.ok() ? std::nullopt : std::optional<NetError>(r.error());
}

const Call kCalls[] = {
    {"refresh", "/api/auth/refresh", [](const HttpClient& c) { return error_of(refresh_session(c, "r")); }},
    {"ticket", "/api/sso/ticket", [](const HttpClient& c) { return error_of(sso_ticket(c, "acc")); }},
    {"client session", "/api/sso/client-session",
     [](const HttpClient& c) { return error_of(client_session(c, kTicket)); }},
};

TEST_F(ServerClient, ClassifiesEveryReply) {
  struct Case {
    const char* what;
    Answer answer;
    std::optional<NetError> expected;
  };
  const std::string good = R"({"token":"acc","refreshToken":"ref","ticket":")" + kTicket +
                           R"(","user":{"id":"u-1"}})";
  const Case cases[] = {
      {"200 JSON", {200, good}, std::nullopt},
      {"201 JSON", {201, good}, std::nullopt},
      {"401", {401, good}, NetError::Refused},
      {"403", {403, good}, NetError::Refused},
      {"500", {500, good}, NetError::Unavailable},
      {"404", {404, good}, NetError::Unavailable},
      {"302", {302, good}, NetError::Unavailable},
      {"200 HTML", {200, "<!doctype html><p>hi</p>", "text/html"}, NetError::BadReply},
      {"200 empty", {200, ""}, NetError::BadReply},
      {"200 JSON with trailing text", {200, good + " x"}, NetError::BadReply},
      {"200 JSON with fields missing", {200, "{}"}, NetError::BadReply},
      {"200 JSON array", {200, "[1,2]"}, NetError::BadReply},
  };
  for (const auto& call : kCalls) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(call.name) + ", " + c.what);
      server_->answer(call.path, c.answer);
      EXPECT_EQ(call.run(client_), c.expected);
    }
  }
}

TEST_F(ServerClient, ReadsTheRequiredFields) {
  server_->answer("/api/auth/refresh", {200, R"({"token":"new-acc","refreshToken":"new-ref","x":1})"});
  auto refreshed = refresh_session(client_, "old");
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(refreshed->token, "new-acc");
  EXPECT_EQ(refreshed->refresh_token, "new-ref");

  server_->answer("/api/sso/client-session", {200, kSession});
  auto session = client_session(client_, kTicket);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->user_id, "u-1");
  EXPECT_EQ(session->token, "acc");
  EXPECT_EQ(session->refresh_token, "ref-0123456789abcd");

  struct Case {
    const char* path;
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {"/api/sso/ticket", R"({"ticket":"0123456789abcde"})", false},  // 15 bytes
      {"/api/sso/ticket", R"({"ticket":"0123456789abcdef"})", true},  // 16 bytes
      {"/api/sso/ticket", R"({"ticket":1234567890123456789})", false},
      {"/api/auth/refresh", R"({"token":"a"})", false},
      {"/api/auth/refresh", R"({"token":"a","refreshToken":null})", false},
      {"/api/sso/client-session", R"({"user":{"id":""},"token":"a","refreshToken":"b"})", false},
      {"/api/sso/client-session", R"({"user":{"id":42},"token":"a","refreshToken":"b"})", false},
      {"/api/sso/client-session", R"({"user":"u-1","token":"a","refreshToken":"b"})", false},
      {"/api/sso/client-session", R"({"id":"u-1","token":"a","refreshToken":"b"})", false},
      {"/api/sso/client-session", R"({"user":{"id":"u"},"refreshToken":"b"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    server_->answer(c.path, {200, c.body});
    std::optional<NetError> got;
    if (std::string_view(c.path) == "/api/sso/ticket") got = error_of(sso_ticket(client_, "acc"));
    else if (std::string_view(c.path) == "/api/auth/refresh") got = error_of(refresh_session(client_, "r"));
    else got = error_of(client_session(client_, kTicket));
    EXPECT_EQ(got, c.accepted ? std::nullopt : std::optional<NetError>(NetError::BadReply));
  }
  server_->answer("/api/sso/ticket", {200, R"({"ticket":"0123456789abcdef"})"});
  EXPECT_EQ(*sso_ticket(client_, "acc"), "0123456789abcdef");
}

TEST_F(ServerClient, SendsSortedCompactBodiesAndItsHeaders) {
  EXPECT_EQ(client_.user_agent, "MoxelDesktop-Signin/0.1.0");
  EXPECT_EQ(client_.connect_timeout, 4s);
  EXPECT_EQ(client_.timeout, 8s);

  server_->answer("/api/auth/refresh", {200, R"({"token":"a","refreshToken":"b"})"});
  server_->answer("/api/auth/logout", {204, ""});
  server_->answer("/api/sso/ticket", {200, R"({"ticket":")" + kTicket + R"("})"});
  server_->answer("/api/sso/client-session", {200, kSession});
  (void)refresh_session(client_, "ref+/=_-.~0123456");
  logout_everywhere(client_, "ref+/=_-.~0123456");
  (void)sso_ticket(client_, "  acc.1 ");
  (void)client_session(client_, "t\"1");

  auto got = server_->received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].path, "/api/auth/refresh");
  EXPECT_EQ(got[0].body, R"({"refreshToken":"ref+/=_-.~0123456"})");
  EXPECT_EQ(got[1].path, "/api/auth/logout");
  EXPECT_EQ(got[1].body, R"({"everywhere":true,"refreshToken":"ref+/=_-.~0123456"})");
  EXPECT_EQ(got[2].path, "/api/sso/ticket");
  EXPECT_EQ(got[2].body, R"({"panel":"tesk-desktop"})");
  EXPECT_EQ(got[3].path, "/api/sso/client-session");
  EXPECT_EQ(got[3].body, R"({"ticket":"t\"1"})");
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].path);
    EXPECT_EQ(got[i].header("user-agent"), "MoxelDesktop-Signin/0.1.0");
    EXPECT_EQ(got[i].header("content-type"), "application/json");
    EXPECT_FALSE(got[i].has("expect"));
    EXPECT_EQ(got[i].has("authorization"), i == 2);
  }
  // The access token goes as the page gave it; the server may trim the blank at its end.
  EXPECT_TRUE(got[2].header("authorization").rfind("Bearer   acc.1", 0) == 0) << got[2].header("authorization");
}

TEST_F(ServerClient, NeverPutsALineBreakIntoAHeader) {
  server_->answer("/api/sso/ticket", {200, R"({"ticket":")" + kTicket + R"("})"});
  EXPECT_EQ(error_of(sso_ticket(client_, "acc\r\nX-Injected: 1")), NetError::Unavailable);
  EXPECT_TRUE(server_->received().empty());
}

TEST_F(ServerClient, GivesUpAtTheTimeLimit) {
  client_.timeout = 300ms;
  // No reply head within the limit: the request did not complete.
  server_->answer("/api/sso/ticket", {200, R"({"ticket":")" + kTicket + R"("})", "application/json",
                                      Answer::Delay::Head});
  EXPECT_EQ(error_of(sso_ticket(client_, "acc")), NetError::Unavailable);
  // A 200 head whose body does not arrive in time.
  server_->answer("/api/sso/ticket", {200, R"({"ticket":")", "application/json", Answer::Delay::Body});
  EXPECT_EQ(error_of(sso_ticket(client_, "acc")), NetError::BadReply);
}

TEST_F(ServerClient, IsUnavailableWithoutAServerOrATrustedCertificate) {
  HttpClient refused = signin_http_client("https://127.0.0.1:" + std::to_string(signin_test::closed_port()),
                                          cert_.cert);
  EXPECT_EQ(error_of(sso_ticket(refused, "acc")), NetError::Unavailable);

  // Verification stays on: another authority, or none besides the system's.
  for (const std::string& ca : {other_cert_.cert, std::string()}) {
    HttpClient untrusting = signin_http_client(server_->origin(), ca);
    EXPECT_EQ(error_of(sso_ticket(untrusting, "acc")), NetError::Unavailable) << ca;
  }
  HttpClient missing_ca = signin_http_client(server_->origin(), certs_->path() + "/absent.pem");
  EXPECT_EQ(error_of(sso_ticket(missing_ca, "acc")), NetError::Unavailable);
  EXPECT_TRUE(server_->received().empty());
}

TEST_F(ServerClient, SpeaksHttpsOnly) {
  signin_test::PlainServer plain;
  plain.answer("/api/sso/ticket", {200, R"({"ticket":")" + kTicket + R"("})"});
  HttpClient client = signin_http_client(plain.origin("http"), "");
  EXPECT_EQ(error_of(sso_ticket(client, "acc")), NetError::Unavailable);
  EXPECT_TRUE(plain.received().empty());
}

TEST_F(ServerClient, GoesThroughTheSystemProxy) {
  server_->answer("/api/sso/ticket", {200, R"({"ticket":")" + kTicket + R"("})"});
  {
    signin_test::ScopedEnv proxy("https_proxy", "http://127.0.0.1:" + std::to_string(signin_test::closed_port()));
    signin_test::ScopedEnv none("no_proxy", ""), none_upper("NO_PROXY", "");
    EXPECT_EQ(error_of(sso_ticket(client_, "acc")), NetError::Unavailable);
  }
  EXPECT_TRUE(server_->received().empty());
  EXPECT_TRUE(sso_ticket(client_, "acc").ok());
}

TEST_F(ServerClient, TheFallbackClientStillWorksWithoutAUserAgent) {
  server_->answer("/api/sso/ticket", {200, R"({"ticket":")" + kTicket + R"("})"});
  HttpClient fallback = fallback_http_client(server_->origin(), cert_.cert);
  EXPECT_EQ(fallback.timeout, 30s);
  ASSERT_TRUE(sso_ticket(fallback, "acc").ok());
  auto got = server_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].has("user-agent"));
}

class SignOutWithRecord : public ServerClient {
 protected:
  void SetUp() override {
    ServerClient::SetUp();
    ctx_ = make_shared_signin(dir_ / "signin");
    ctx_.http = client_;
    auto record = new_shared_record("u-1", "ref-0123456789abcd");
    vault_.put({ctx_.vault_service, ctx_.vault_account}, record_to_json(*record));
  }

  bool vault_holds_record() const { return vault_.get({ctx_.vault_service, ctx_.vault_account}).has_value(); }

  os::MemoryVault vault_;
  os::ScopedVaultBackend use_{&vault_};
  signin_test::TempDir dir_;
  SharedSignin ctx_;
};

TEST_F(SignOutWithRecord, LogsOutEverywhereDeletesAndMarks) {
  server_->answer("/api/auth/logout", {200, "{}"});
  auto out = sign_out_everywhere(ctx_);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(*out);
  auto got = server_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/api/auth/logout");
  EXPECT_EQ(got[0].body, R"({"everywhere":true,"refreshToken":"ref-0123456789abcd"})");
  EXPECT_FALSE(vault_holds_record());
  EXPECT_GT(read_signed_out_at(ctx_.signin_dir), 0);
  EXPECT_FALSE(std::filesystem::exists(ctx_.signin_dir + "/device.lock"));
}

TEST_F(SignOutWithRecord, DoesNotDependOnTheServer) {
  for (const char* how : {"500", "refused"}) {
    SCOPED_TRACE(how);
    if (std::string_view(how) == "500") {
      server_->answer("/api/auth/logout", {500, "oops", "text/plain"});
    } else {
      ctx_.http = signin_http_client("https://127.0.0.1:" + std::to_string(signin_test::closed_port()), "");
    }
    vault_.put({ctx_.vault_service, ctx_.vault_account}, record_to_json(*new_shared_record("u-1", "ref-0123456789abcd")));
    auto out = sign_out_everywhere(ctx_);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(*out);
    EXPECT_FALSE(vault_holds_record());
  }
}

}  // namespace
}  // namespace shared_signin
