// The start-up sign-in: its outcomes, log lines and the hand-off address,
// with the in-memory vault and, where the server answers, a real HTTPS
// server on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "shared_signin/folder.h"
#include "signin/startup.h"
#include "signin_fixture.h"
#include "tls_fixture.h"

namespace {

using namespace signin_test;
namespace fs = std::filesystem;

const std::string START = "https://" + std::string(settings::APP_HOST) + "/app/tolvane?standalone=1&sv=1.0.0.10#top";

class StartupSignin : public ::testing::Test {
 protected:
  SigninEnv env_;
};

TEST_F(StartupSignin, SwitchedOffDoesNothing) {
  ScopedEnv off("MOXEL_SHARED_SIGNIN", "0");
  env_.store(record_json());
  env_.write_marker(50);
  LogCapture log;
  EXPECT_EQ(shell::startup_signin(START), std::nullopt);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"start: off"});
  EXPECT_EQ(shell::last_signed_out_at.load(), 0);
  EXPECT_EQ(env_.vault().calls(), 0u);
  EXPECT_EQ(env_.stored(), record_json());
}

TEST_F(StartupSignin, OutcomesWithoutAServer) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool vault_fails;
    const char* line;
  };
  const Case cases[] = {
      {"no record", std::nullopt, false, "start: own sign-in (no-record)"},
      {"an invalid record", record_json("user.1"), false, "start: own sign-in (no-record)"},
      {"a failing vault", record_json(), true, "start: own sign-in (no-vault)"},
      // Nothing listens there: the record stays for the next start.
      {"server down", record_json(), false, "start: own sign-in (offline)"},
  };
  shell::set_signin_server_for_tests(shell::SigninServer{down_origin(), ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.vault().clear();
    env_.vault().stop_failing();
    if (c.stored) env_.store(*c.stored);
    if (c.vault_fails) env_.vault().fail_with("the keyring is locked");
    env_.write_marker(42);
    shell::last_signed_out_at.store(0);

    LogCapture log;
    EXPECT_EQ(shell::startup_signin(START), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(env_.stored(), c.stored);
    // The marker counts as acted on, whatever the outcome.
    EXPECT_EQ(shell::last_signed_out_at.load(), 42);
    EXPECT_FALSE(env_.lock_file_exists());
  }
}

TEST_F(StartupSignin, BusyWhenTheLockIsHeld) {
  env_.store(record_json());
  env_.write_marker(7);
  auto held = shared_signin::lock_device(env_.dir(), std::chrono::seconds(1));
  ASSERT_TRUE(held);
  LogCapture log;
  EXPECT_EQ(shell::startup_signin(START), std::nullopt);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"start: own sign-in (busy)"});
  EXPECT_EQ(shell::last_signed_out_at.load(), 7);  // stored before the lock was tried
  EXPECT_EQ(env_.vault().calls(), 0u);
  EXPECT_TRUE(env_.lock_file_exists());  // the holder's, untouched
}

TEST_F(StartupSignin, AFolderOthersCanWriteIsNotUsed) {
  env_.store(record_json());
  env_.write_marker(7);
  ::chmod(env_.dir().c_str(), 01777);
  LogCapture log;
  EXPECT_EQ(shell::startup_signin(START), std::nullopt);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"sign-in folder not used: " + env_.dir() +
                                                       " can be written by other users",
                                                   "start: own sign-in (busy)"}));
  EXPECT_EQ(shell::last_signed_out_at.load(), 0);  // its marker is nobody's word
  EXPECT_EQ(env_.vault().calls(), 0u);
  EXPECT_FALSE(env_.lock_file_exists());
}

class StartupSigninServer : public StartupSignin {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << "no test certificate (is the openssl tool installed?)"; }
  SigninServerScope server_;
};

const std::string OLD_REFRESH = "refresh-token-0123456789";
const Answer REFRESHED = json_answer(R"({"token":"access-2","refreshToken":")" + NEW_REFRESH + R"("})");

TEST_F(StartupSigninServer, AStoredSessionBecomesAHandOffAddress) {
  env_.store(record_json("user-1", OLD_REFRESH));
  server_->answer("/api/auth/refresh", REFRESHED);
  server_->answer("/api/sso/ticket", json_answer(R"({"ticket":")" + TICKET + R"("})"));

  LogCapture log;
  auto handoff = shell::startup_signin(START);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"start: shared session → ticket hand-off"});
  // next is the start address's path, query and fragment, percent-encoded.
  EXPECT_EQ(handoff, server_->origin() + "/api/sso/session?ticket=" + TICKET +
                         "&next=%2Fapp%2Ftolvane%3Fstandalone%3D1%26sv%3D1.0.0.10%23top");

  auto got = server_->received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/api/auth/refresh");
  EXPECT_EQ(got[0].body, R"({"refreshToken":")" + OLD_REFRESH + R"("})");
  EXPECT_EQ(got[1].path, "/api/sso/ticket");
  EXPECT_EQ(got[1].header("authorization"), "Bearer access-2");

  // The rotated refresh token is kept under the same user.
  auto stored = frame::Json::parse(env_.stored().value_or("null"));
  EXPECT_EQ(stored["user_id"], "user-1");
  EXPECT_EQ(stored["refresh_token"], NEW_REFRESH);
  EXPECT_FALSE(env_.lock_file_exists());
}

TEST_F(StartupSigninServer, ARefusalDeletesTheRecordAnythingElseKeepsIt) {
  struct Case {
    const char* what;
    Answer refresh;
    std::optional<Answer> ticket;
    const char* outcome;
    // What is stored afterwards: none, the old record, or the rotated one.
    enum class Kept { None, Old, Rotated } kept;
  };
  using Kept = Case::Kept;
  const std::vector<Case> cases = {
      {"refresh 401", json_answer("{}", 401), std::nullopt, "refused", Kept::None},
      {"refresh 403", json_answer("{}", 403), std::nullopt, "refused", Kept::None},
      {"refresh 500", json_answer("{}", 500), std::nullopt, "offline", Kept::Old},
      {"refresh not JSON", Answer{200, "<html/>", "text/html"}, std::nullopt, "offline", Kept::Old},
      {"refresh without refreshToken", json_answer(R"({"token":"access-2"})"), std::nullopt, "offline", Kept::Old},
      {"rotated token breaks the rules", json_answer(R"({"token":"a","refreshToken":"short"})"), std::nullopt,
       "no-vault", Kept::Old},
      {"ticket 401", REFRESHED, json_answer("{}", 401), "refused", Kept::None},
      {"ticket 503", REFRESHED, json_answer("{}", 503), "offline", Kept::Rotated},
      {"ticket missing", REFRESHED, json_answer(R"({"nope":1})"), "offline", Kept::Rotated},
  };
  const std::string old_record = record_json("user-1", OLD_REFRESH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.store(old_record);
    server_->answer("/api/auth/refresh", c.refresh);
    server_->answer("/api/sso/ticket", c.ticket.value_or(json_answer("{}", 404)));
    LogCapture log;
    EXPECT_EQ(shell::startup_signin(START), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("start: own sign-in (") + c.outcome + ")"});
    auto stored = env_.stored();
    switch (c.kept) {
      case Kept::None: EXPECT_EQ(stored, std::nullopt); break;
      case Kept::Old: EXPECT_EQ(stored, old_record); break;
      case Kept::Rotated:
        ASSERT_TRUE(stored);
        EXPECT_EQ(frame::Json::parse(*stored)["refresh_token"], NEW_REFRESH);
        break;
    }
    EXPECT_FALSE(env_.lock_file_exists());
  }
}



}  // namespace
