// The sign-in commands on the in-memory backend with the in-memory vault:
// their order of refusals, the switch, the state read, the lock held by
// another process, both forgets and a worker that cannot be joined. The
// server's part is in server_commands_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "signin/watch.h"
#include "signin_fixture.h"

namespace {

using namespace signin_test;
using frame::Json;
namespace fs = std::filesystem;

// Started again with SIGNIN_TEST_HOLD_LOCK=<folder>, this program takes the
// device lock there and holds it until <folder>/release appears.
const bool lock_holder_child = [] {
  const char* dir = std::getenv("SIGNIN_TEST_HOLD_LOCK");
  if (!dir) return false;
  auto lock = shared_signin::lock_device(dir, std::chrono::seconds(3));
  if (!lock) std::exit(3);
  const std::string release = std::string(dir) + "/release";
  for (int i = 0; i < 1500 && !fs::exists(release); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  shared_signin::release_device_lock(*lock);
  std::exit(0);
}();

class SigninCommands : public CommandsFixture {};

TEST_F(SigninCommands, RefusalsComeInOrderAndTouchNothing) {
  struct Case {
    const char* what;
    std::string cmd;
    Json args;
    std::string label = "main";
    std::string page = std::string(shell::PANEL_URL);
    bool close_caller = false;
    std::optional<std::string> shared_switch;
    // Expected: an error text (prefix match when `prefix`), or a value.
    std::optional<std::string> error;
    Json value = nullptr;
    bool prefix = false;
  };
  const std::string other_page = OTHER_ORIGIN + "/app/tolvane";
  const std::vector<Case> cases = {
      // The window comes first, before the argument and the page.
      {"mint: window gone", "moxel_signin_mint", Json::object(), "main", other_page, true, "0", "window `main` not found"},
      {"share: window gone", "moxel_signin_share", Json::object(), "main", other_page, true, "0", "window `main` not found"},
      {"state: window gone", "moxel_signin_state", Json::object(), "main", other_page, true, "0", "window `main` not found"},
      {"forget_here: window gone", "moxel_signin_forget_here", Json::object(), "main", other_page, true, "0",
       "window `main` not found"},
      // Then the argument, before the page check.
      {"mint: no access", "moxel_signin_mint", Json::object(), "main", other_page, false, "0",
       "invalid args `access` for command `moxel_signin_mint`", nullptr, true},
      {"mint: access not a text", "moxel_signin_mint", {{"access", 5}}, "main", other_page, false, "0",
       "invalid args `access` for command `moxel_signin_mint`", nullptr, true},
      {"share: no ticket", "moxel_signin_share", {{"ticket", nullptr}}, "main", other_page, false, "0",
       "invalid args `ticket` for command `moxel_signin_share`", nullptr, true},
      // Then the own page, before the switch.
      {"mint: other host", "moxel_signin_mint", {{"access", "a"}}, "main", other_page, false, "0", "no"},
      {"share: other host", "moxel_signin_share", {{"ticket", "t"}}, "main", other_page, false, "0", "no"},
      {"state: other host", "moxel_signin_state", Json::object(), "main", other_page, false, "0", "no"},
      {"forget_here: other host", "moxel_signin_forget_here", Json::object(), "main", other_page, false, "0", "no"},
      {"mint: http on the panel host", "moxel_signin_mint", {{"access", "a"}}, "main",
       "http://" + std::string(settings::APP_HOST) + "/app/tolvane", false, std::nullopt, "no"},
      {"mint: other window", "moxel_signin_mint", {{"access", "a"}}, "other", std::string(shell::PANEL_URL), false,
       std::nullopt, "no"},
      {"state: other window", "moxel_signin_state", Json::object(), "other", std::string(shell::PANEL_URL), false,
       std::nullopt, "no"},
      {"forget_here: other window", "moxel_signin_forget_here", Json::object(), "other",
       std::string(shell::PANEL_URL), false, std::nullopt, "no"},
      // Then the switch, before the worker's own checks.
      {"mint: switched off", "moxel_signin_mint", {{"access", "  "}}, "main", std::string(shell::PANEL_URL), false,
       " 0 ", std::nullopt, false},
      {"share: switched off", "moxel_signin_share", {{"ticket", ""}}, "main", std::string(shell::PANEL_URL), false,
       "\t0\n", std::nullopt, false},
      // And last the worker's.
      {"mint: blank access", "moxel_signin_mint", {{"access", " \t\n "}}, "main", std::string(shell::PANEL_URL),
       false, std::nullopt, "bad-token"},
      {"share: blank ticket", "moxel_signin_share", {{"ticket", "\xC2\xA0 "}}, "main", std::string(shell::PANEL_URL),
       false, std::nullopt, "bad-ticket"},
  };
  env_.store(record_json());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv shared_switch("MOXEL_SHARED_SIGNIN", c.shared_switch);
    if (backend().has_window(c.label)) {
      backend().set_url(c.label, c.page);
    } else {
      ASSERT_TRUE(harness_->create_window(c.label, c.page));
    }
    close_caller_first_ = c.close_caller;
    auto a = call(c.cmd, c.args, c.label);
    ASSERT_FALSE(a.timed_out);
    if (c.error) {
      ASSERT_FALSE(a.ok) << a.value.dump();
      if (c.prefix) {
        EXPECT_EQ(a.error.rfind(*c.error, 0), 0u) << a.error;
      } else {
        EXPECT_EQ(a.error, *c.error);
      }
    } else {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, c.value);
    }
    // Nothing got as far as the folder, the vault or the web view.
    EXPECT_FALSE(fs::exists(env_.dir()));
    EXPECT_EQ(env_.vault().calls(), 0u);
    settle();
    EXPECT_TRUE(backend().cleared_browsing_data().empty());
    EXPECT_TRUE(backend().navigations().empty());
  }
  EXPECT_EQ(env_.stored(), record_json());
}

TEST_F(SigninCommands, BlankTextsAreRefusedBeforeTheLockIsTried) {
  LogCapture log;
  auto mint = call("moxel_signin_mint", {{"access", "   "}});
  auto share = call("moxel_signin_share", {{"ticket", ""}});
  EXPECT_EQ(mint.error, "bad-token");
  EXPECT_EQ(share.error, "bad-ticket");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"mint: bad-token", "adopt: bad-ticket"}));
  // lock_device makes the folder before anything else: it never ran.
  EXPECT_FALSE(fs::exists(env_.dir()));
}

TEST_F(SigninCommands, SwitchedOffAnswersFalseAndForgetHereStillResetsThePage) {
  ScopedEnv off("MOXEL_SHARED_SIGNIN", " 0 ");
  env_.store(record_json());
  EXPECT_EQ(call("moxel_signin_mint", {{"access", "token"}}).value, false);
  EXPECT_EQ(call("moxel_signin_share", {{"ticket", "ticket"}}).value, false);
  EXPECT_EQ(call("moxel_signin_forget").value, false);
  EXPECT_EQ(call("moxel_signin_state").value, Json({{"signed_in", false}}));
  {
    LogCapture log;
    auto a = call("moxel_signin_forget_here");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, false);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"forget: this app clears its cookies now"});
  }
  settle();
  EXPECT_EQ(backend().cleared_browsing_data(), std::vector<std::string>{"main"});
  ASSERT_EQ(backend().navigations().size(), 1u);
  EXPECT_EQ(backend().navigations()[0].url, std::string(shell::PANEL_URL));
  // Off means off: no vault, no lock, no marker, the record left alone.
  EXPECT_EQ(env_.vault().calls(), 0u);
  EXPECT_FALSE(fs::exists(env_.dir()));
  EXPECT_EQ(env_.stored(), record_json());
}

TEST_F(SigninCommands, ForgetHereOpensThePanelOnceTheCookiesAreGone) {
  backend().hold_clears(true);
  auto a = call("moxel_signin_forget_here");
  ASSERT_TRUE(a.ok) << a.error;
  settle();
  EXPECT_EQ(backend().cleared_browsing_data(), std::vector<std::string>{"main"});
  EXPECT_TRUE(backend().navigations().empty()) << "the panel opened before the cookies were gone";
  backend().finish_clears();
  settle();
  ASSERT_EQ(backend().navigations().size(), 1u);
  EXPECT_EQ(backend().navigations()[0].url, std::string(shell::PANEL_URL));
}

TEST_F(SigninCommands, StateReportsOnlyAValidRecord) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool vault_fails;
    bool signed_in;
  };
  const Case cases[] = {
      {"a valid record", record_json(), false, true},
      {"the 4-element array form", R"([1,"user-1","refresh-token-0123456789",0])", false, true},
      {"no record", std::nullopt, false, false},
      {"version 2", record_json("user-1", "refresh-token-0123456789", 2), false, false},
      {"a user id with a dot", record_json("user.1"), false, false},
      {"not JSON", "signed in", false, false},
      {"a failing vault", record_json(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.vault().clear();
    env_.vault().stop_failing();
    if (c.stored) env_.store(*c.stored);
    if (c.vault_fails) env_.vault().fail_with("the keyring is locked");
    auto a = call("moxel_signin_state");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), c.signed_in ? R"({"signed_in":true})" : R"({"signed_in":false})");
  }
  // A read only: no lock, no marker.
  EXPECT_FALSE(fs::exists(env_.dir()));
}

TEST_F(SigninCommands, ALockHeldByAnotherProcessIsBusy) {
  fs::create_directories(env_.dir());
  const std::string out = env_.work() / "holder.out", err = env_.work() / "holder.err";
  pid_t holder = start_self({"SIGNIN_TEST_HOLD_LOCK=" + env_.dir()}, out, err);
  ASSERT_GT(holder, 0);
  const std::string pid_line = std::to_string(holder) + "\n";
  for (int i = 0; i < 250 && read_text(env_.lock_file()) != pid_line; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(read_text(env_.lock_file()), pid_line) << "the other process did not take the lock";
  env_.store(record_json());

  std::vector<std::string> lines;
  {
    LogCapture log;
    // All three wait out the 3-second time-out side by side.
    auto mint = harness_->invoke_async("moxel_signin_mint", {{"access", "token"}});
    auto share = harness_->invoke_async("moxel_signin_share", {{"ticket", "ticket"}});
    auto forget = harness_->invoke_async("moxel_signin_forget");
    EXPECT_EQ(harness_->wait(mint, std::chrono::seconds(15)).error, "busy");
    EXPECT_EQ(harness_->wait(share, std::chrono::seconds(15)).error, "busy");
    EXPECT_EQ(harness_->wait(forget, std::chrono::seconds(15)).error, "busy");
    lines = log.lines();
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"adopt: busy", "forget: busy", "mint: busy"}));
  // The other process's lock and the record are untouched.
  EXPECT_EQ(read_text(env_.lock_file()), pid_line);
  EXPECT_EQ(env_.stored(), record_json());
  EXPECT_FALSE(fs::exists(env_.marker_file()));

  write_text(env_.dir() + "/release", "");
  EXPECT_EQ(wait_child(holder, out, err).exit_status, 0);
}

TEST_F(SigninCommands, AFolderOthersCanWriteIsNotUsed) {
  // Made beforehand by someone else in a shared temporary folder: the
  // commands answer as for a lock they cannot take, at once, and say why.
  fs::create_directories(env_.dir());
  ::chmod(env_.dir().c_str(), 01777);
  env_.store(record_json());
  const std::string why = "sign-in folder not used: " + env_.dir() + " can be written by other users";
  struct Case {
    const char* command;
    frame::Json args;
    const char* line;
  };
  const Case cases[] = {
      {"moxel_signin_mint", {{"access", "token"}}, "mint: busy"},
      {"moxel_signin_share", {{"ticket", "ticket"}}, "adopt: busy"},
      {"moxel_signin_forget", frame::Json::object(), "forget: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    LogCapture log;
    EXPECT_EQ(call(c.command, c.args).error, "busy");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{why, c.line}));
  }
  EXPECT_EQ(env_.stored(), record_json());
  EXPECT_FALSE(env_.lock_file_exists());
  EXPECT_FALSE(fs::exists(env_.marker_file()));
}

TEST_F(SigninCommands, ForgetSignsOutEverywhereFromAnyPage) {
  // No own-page check: a page on another host in another window may call it.
  ASSERT_TRUE(harness_->create_window("other", OTHER_ORIGIN + "/"));
  struct Case {
    const char* what;
    bool record;
    const char* line;
  };
  for (const Case c : {Case{"with a record", true, "forget: record removed"}, Case{"without one", false, "forget: no record"}}) {
    SCOPED_TRACE(c.what);
    if (c.record) env_.store(record_json());
    const std::int64_t before = shared_signin::read_signed_out_at(env_.dir());
    LogCapture log;
    auto a = call("moxel_signin_forget", Json::object(), "other");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, c.record);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(env_.stored().has_value());
    EXPECT_GT(shared_signin::read_signed_out_at(env_.dir()), before);
    EXPECT_FALSE(env_.lock_file_exists());
  }
  // It leaves the pages alone and this app's acted-on marker too.
  settle();
  EXPECT_TRUE(backend().cleared_browsing_data().empty());
  EXPECT_TRUE(backend().navigations().empty());
  EXPECT_EQ(shell::last_signed_out_at.load(), 0);
}

TEST_F(SigninCommands, ForgetHereResetsThisPageAndDoesNotWakeItsOwnWatch) {
  const std::string start = std::string(shell::PANEL_URL);
  auto main_view = harness_->app().get_window("main")->webview();
  {
    LogCapture log;
    auto a = call("moxel_signin_forget_here");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, false);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"forget: no record", "forget: this app clears its cookies now"}));
  }
  settle();
  EXPECT_EQ(backend().cleared_browsing_data(), std::vector<std::string>{"main"});
  ASSERT_EQ(backend().navigations().size(), 1u);
  EXPECT_EQ(backend().navigations()[0].url, std::string(shell::PANEL_URL));
  const std::int64_t marker = shared_signin::read_signed_out_at(env_.dir());
  EXPECT_GT(marker, 0);
  EXPECT_EQ(shell::last_signed_out_at.load(), marker);

  // Its own sign-out is no news to the watch...
  EXPECT_TRUE(shell::check_signed_out_elsewhere(main_view, start));
  settle();
  EXPECT_EQ(backend().cleared_browsing_data().size(), 1u);

  // ...but a plain forget is, like a sign-out by another app.
  ASSERT_TRUE(call("moxel_signin_forget").ok);
  EXPECT_TRUE(shell::check_signed_out_elsewhere(main_view, start));
  settle();
  EXPECT_EQ(backend().cleared_browsing_data().size(), 2u);
  EXPECT_EQ(backend().navigations().size(), 2u);
}

// A vault whose calls throw: the forget worker dies on the blocking pool.
struct ThrowingVault : os::VaultBackend {
  os::Result<os::VaultSecret> load(const os::VaultEntry&) override { throw std::runtime_error("vault exploded"); }
  os::Status store(const os::VaultEntry&, const std::string&) override { throw std::runtime_error("vault exploded"); }
  os::Status remove(const os::VaultEntry&) override { throw std::runtime_error("vault exploded"); }
};

TEST_F(SigninCommands, AWorkerThatCannotBeJoinedAnswersWorker) {
  ThrowingVault vault;
  os::ScopedVaultBackend use(&vault);
  EXPECT_EQ(call("moxel_signin_forget").error, "worker");
  EXPECT_EQ(call("moxel_signin_forget_here").error, "worker");
  // The lock went with the worker; forget_here did nothing more.
  EXPECT_FALSE(env_.lock_file_exists());
  settle();
  EXPECT_TRUE(backend().cleared_browsing_data().empty());
  EXPECT_TRUE(backend().navigations().empty());
  EXPECT_EQ(shell::last_signed_out_at.load(), 0);
}

}  // namespace
