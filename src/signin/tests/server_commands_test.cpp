// Mint and share against a real HTTPS sign-in server on 127.0.0.1: what is
// sent, what is stored, and how each server failure is answered.
#include <gtest/gtest.h>

#include <filesystem>

#include "signin_fixture.h"
#include "tls_fixture.h"

namespace {

using namespace signin_test;
using frame::Json;


class SigninServerCommands : public CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    ASSERT_TRUE(server_.ready()) << "no test certificate (is the openssl tool installed?)";
  }

  // The stored record as JSON, or null.
  Json stored_record() {
    auto text = env_.stored();
    return text ? Json::parse(*text) : Json(nullptr);
  }

  SigninServerScope server_;
};

TEST_F(SigninServerCommands, MintSendsTheAccessAsGivenAndStoresTheClientSession) {
  server_->answer("/api/sso/ticket", json_answer(R"({"ticket":")" + TICKET + R"("})"));
  server_->answer("/api/sso/client-session", json_answer(session_reply()));
  LogCapture log;
  auto a = call("moxel_signin_mint", {{"access", "  access token  "}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, true);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"mint: shared record written"});

  auto got = server_->received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/api/sso/ticket");
  // The blanks around the token travel with it (the server may drop the
  // trailing ones of a header line; the leading ones show).
  EXPECT_EQ(got[0].header("authorization").rfind("Bearer   access token", 0), 0u) << got[0].header("authorization");
  EXPECT_EQ(got[0].body, R"({"panel":"tesk-desktop"})");
  EXPECT_EQ(got[1].path, "/api/sso/client-session");
  EXPECT_EQ(got[1].body, R"({"ticket":")" + TICKET + R"("})");

  Json record = stored_record();
  EXPECT_EQ(record["v"], 1);
  EXPECT_EQ(record["user_id"], "user-7");
  EXPECT_EQ(record["refresh_token"], NEW_REFRESH);
  EXPECT_GT(record["updated_at"].get<std::int64_t>(), 0);
  EXPECT_FALSE(env_.lock_file_exists());
}

TEST_F(SigninServerCommands, ShareAdoptsAHandedOverTicketAsGiven) {
  server_->answer("/api/sso/client-session", json_answer(session_reply("user-8")));
  LogCapture log;
  auto a = call("moxel_signin_share", {{"ticket", " handed-over-ticket "}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, true);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"adopt: shared record written"});
  auto got = server_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/api/sso/client-session");
  EXPECT_EQ(got[0].body, R"({"ticket":" handed-over-ticket "})");
  EXPECT_EQ(stored_record()["user_id"], "user-8");
  EXPECT_FALSE(env_.lock_file_exists());
}

TEST_F(SigninServerCommands, ServerFailuresAnswerTheirTextsAndStoreNothing) {
  struct Case {
    const char* what;
    std::string cmd;  // mint or share
    std::optional<Answer> ticket;
    std::optional<Answer> session;
    std::string error;
    bool server_down = false;
    bool vault_fails = false;
  };
  const Answer good_ticket = json_answer(R"({"ticket":")" + TICKET + R"("})");
  const Answer good_session = json_answer(session_reply());
  const std::vector<Case> cases = {
      {"ticket 401", "moxel_signin_mint", json_answer("{}", 401), std::nullopt, "refused"},
      {"ticket 403", "moxel_signin_mint", json_answer("{}", 403), std::nullopt, "refused"},
      {"ticket 500", "moxel_signin_mint", json_answer("{}", 500), std::nullopt, "unavailable"},
      {"ticket not JSON", "moxel_signin_mint", Answer{200, "<html>hi</html>", "text/html"}, std::nullopt, "bad-reply"},
      {"ticket of 15 bytes", "moxel_signin_mint", json_answer(R"({"ticket":"ticket-01234567"})"), std::nullopt,
       "bad-reply"},
      {"session 401", "moxel_signin_mint", good_ticket, json_answer("{}", 401), "refused"},
      {"session 502", "moxel_signin_mint", good_ticket, json_answer("{}", 502), "unavailable"},
      {"session without a user", "moxel_signin_mint", good_ticket,
       json_answer(R"({"token":"a","refreshToken":"refresh-token-0123456789"})"), "bad-reply"},
      {"user id with a dot", "moxel_signin_mint", good_ticket, json_answer(session_reply("user.7")), "no-vault"},
      {"refresh token with a blank", "moxel_signin_mint", good_ticket,
       json_answer(session_reply("user-7", "refresh token 0123456789")), "no-vault"},
      {"vault fails to store", "moxel_signin_mint", good_ticket, good_session, "no-vault", false, true},
      {"server down", "moxel_signin_mint", std::nullopt, std::nullopt, "unavailable", true},
      {"share: session 403", "moxel_signin_share", std::nullopt, json_answer("{}", 403), "refused"},
      {"share: user id with a dot", "moxel_signin_share", std::nullopt, json_answer(session_reply("a.b")),
       "no-vault"},
  };
  const std::string old_record = record_json("user-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.vault().stop_failing();
    env_.store(old_record);
    server_->answer("/api/sso/ticket", c.ticket.value_or(json_answer("{}", 404)));
    server_->answer("/api/sso/client-session", c.session.value_or(json_answer("{}", 404)));
    if (c.server_down) {
      shell::set_signin_server_for_tests(
          shell::SigninServer{down_origin(), server_.cert_file()});
    }
    if (c.vault_fails) env_.vault().fail_with("the keyring is locked");

    LogCapture log;
    const bool mint = c.cmd == "moxel_signin_mint";
    auto a = call(c.cmd, {{mint ? "access" : "ticket", "some-text"}});
    EXPECT_FALSE(a.ok) << a.value.dump();
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(log.lines(), std::vector<std::string>{(mint ? "mint: " : "adopt: ") + c.error});
    EXPECT_EQ(env_.stored(), old_record);
    EXPECT_FALSE(env_.lock_file_exists());
    shell::set_signin_server_for_tests(shell::SigninServer{server_->origin(), server_.cert_file()});
  }
}



}  // namespace
