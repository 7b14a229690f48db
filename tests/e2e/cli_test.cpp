// The two command-line modes as real processes without a display: the state
// mode, the sign-out mode with and without a record and with the lock held
// elsewhere, and look-alike switches, which start the shell as usual.
#include "e2e_support.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <fstream>

namespace e2e {
namespace {

const std::string PANEL_PATH = "/app/tolvane";
const std::string PANEL_QUERY = "?standalone=1&sv=1.0.0.10";

const std::string RECORD =
    R"({"v":1,"user_id":"u-42","refresh_token":"rt-cli-0123456789abcdef","updated_at":1700000000000})";

// The display of the test session; the modes run without it.
const std::string SESSION_DISPLAY = [] {
  const char* d = std::getenv("DISPLAY");
  return std::string(d ? d : "");
}();

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SigninCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    if (!SESSION_DISPLAY.empty()) ::setenv("DISPLAY", SESSION_DISPLAY.c_str(), 1);
  }

  std::string dir() const { return home_ / "signin"; }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir() + "/" + name); }

  // Shared sign-in is switched off: neither mode looks at the switch.
  ModeRun run(const std::vector<std::string>& args) {
    return run_shell_mode(args, {{"HOME", home_.path()}, {"MOXEL_SIGNIN_DIR", dir()}, {"MOXEL_SHARED_SIGNIN", "0"}});
  }

  CleanSigninVault vault_;
  TempDir home_;
};

TEST_F(SigninCli, StateModeWinsWhereverEitherSwitchStands) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"--moxel-signin-state"},
      {"--moxel-signin-state", "--moxel-signout"},
      {"--moxel-signout", "--moxel-signin-state"},
      {"https://127.0.0.1/app/tolvane", "--moxel-signout", "x", "--moxel-signin-state"},
  };
  struct Stored {
    std::optional<std::string> secret;
    std::string line;
  };
  const std::vector<Stored> vaults = {
      {std::nullopt, "shared sign-in: signed out\n"},
      {RECORD, "shared sign-in: signed in\n"},
      {R"({"v":2,"user_id":"u-42","refresh_token":"rt-cli-0123456789abcdef"})", "shared sign-in: signed out\n"},
  };
  for (const Stored& stored : vaults) {
    signin_vault_clear();
    if (stored.secret) {
      ASSERT_TRUE(signin_vault_store(*stored.secret));
    }
    for (const auto& args : command_lines) {
      SCOPED_TRACE(::testing::PrintToString(args) + " with " + stored.secret.value_or("no record"));
      ModeRun r = run(args);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, stored.line);
      EXPECT_EQ(r.err, "") << "the mode did more than print its line";
      // A reader: no sign-out, no lock, the entry untouched.
      EXPECT_EQ(signin_vault_read(), stored.secret);
      EXPECT_FALSE(exists("signed-out-at"));
      EXPECT_FALSE(exists("device.lock"));
    }
  }
}

TEST_F(SigninCli, SignOutWithoutARecordStillWritesTheMarker) {
  const std::int64_t before = wall_ms();
  ModeRun first = run({"--moxel-signout"});
  const std::int64_t after = wall_ms();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(first.err, "");

  const std::string marker = read_file(dir() + "/signed-out-at");
  ASSERT_FALSE(marker.empty()) << "no marker written";
  ASSERT_EQ(marker.back(), '\n');
  ASSERT_EQ(marker.find_first_not_of("0123456789\n"), std::string::npos) << marker;
  const std::int64_t value = std::stoll(marker);
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
  EXPECT_FALSE(exists("device.lock")) << "the lock was not released";

  // A second sign-out moves the marker on.
  ModeRun second = run({"--moxel-signout"});
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, "shared sign-in: signed out (no record)\n");
  EXPECT_GT(std::stoll(read_file(dir() + "/signed-out-at")), value);
}

TEST_F(SigninCli, SignOutRemovesTheRecordAndSignsOutEverywhere) {
  auto server = PanelServer::exclusive(443, 90s);
  ASSERT_TRUE(server->ok()) << "port 443 stayed taken";
  server->handle("/api/auth/logout",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  ASSERT_TRUE(signin_vault_store(RECORD));

  ModeRun r = run({"--moxel-signout"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(signin_vault_read(), std::nullopt) << "the record is still stored";
  EXPECT_TRUE(exists("signed-out-at"));
  EXPECT_FALSE(exists("device.lock"));

  ASSERT_TRUE(server->wait_request("/api/auth/logout", 5s)) << "the server was not told";
  for (const Seen& s : server->seen()) {
    if (s.path != "/api/auth/logout") continue;
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.body, R"({"everywhere":true,"refreshToken":"rt-cli-0123456789abcdef"})");
    EXPECT_EQ(s.header("content-type"), "application/json");
  }
}

TEST_F(SigninCli, SignOutFailsBusyWhileAnotherProcessHoldsTheLock) {
  ASSERT_TRUE(signin_vault_store(RECORD));
  std::filesystem::create_directories(dir());
  const std::string lock = dir() + "/device.lock";
  const std::string holder = std::to_string(::getpid()) + "\n";
  {
    FILE* f = std::fopen(lock.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs(holder.c_str(), f);
    std::fclose(f);
  }
  // A live holder keeps writing its lock, so it never goes stale.
  std::atomic<bool> holding{true};
  std::thread toucher([&] {
    while (holding) {
      ::utimes(lock.c_str(), nullptr);
      std::this_thread::sleep_for(200ms);
    }
  });

  ModeRun r = run({"--moxel-signout"});
  // Readers take no lock: the state mode answers at once meanwhile.
  ModeRun state = run({"--moxel-signin-state"});
  holding = false;
  toucher.join();

  ASSERT_EQ(r.exit_status, 2) << r.out << r.err;
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_GE(r.elapsed, 2900ms) << "gave up before the lock's time-out";
  EXPECT_LT(r.elapsed, 15s);
  EXPECT_EQ(read_file(lock), holder) << "the holder's lock was touched";
  EXPECT_FALSE(exists("signed-out-at"));
  EXPECT_EQ(signin_vault_read(), RECORD);

  ASSERT_EQ(state.exit_status, 0) << state.err;
  EXPECT_EQ(state.out, "shared sign-in: signed in\n");
  EXPECT_LT(state.elapsed, 2500ms) << "the state mode waited for the lock";
}

TEST_F(SigninCli, SignOutNeitherUsesAFolderOthersCanWriteNorWaitsOnAPipe) {
  // A folder planted by another user, marker and all: refused at once, with
  // one line saying why, and nothing in it changes.
  std::filesystem::create_directories(dir());
  ::chmod(dir().c_str(), 01777);
  {
    std::ofstream(dir() + "/signed-out-at") << "99\n";
  }
  ASSERT_TRUE(signin_vault_store(RECORD));
  ModeRun refused = run({"--moxel-signout"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "[moxel-signin] sign-in folder not used: " + dir() +
                             " can be written by other users\nshared sign-in: sign-out failed (busy)\n");
  EXPECT_LT(refused.elapsed, 2500ms) << "waited for a lock it can never take";
  EXPECT_EQ(read_file(dir() + "/signed-out-at"), "99\n");
  EXPECT_FALSE(exists("device.lock"));
  EXPECT_EQ(signin_vault_read(), RECORD);

  // The user's own folder with a named pipe as its marker: the pipe is
  // replaced by a real marker, nobody waits on it.
  signin_vault_clear();
  std::filesystem::remove_all(dir());
  std::filesystem::create_directories(dir());
  ASSERT_EQ(::mkfifo((dir() + "/signed-out-at").c_str(), 0600), 0);
  const std::int64_t before = wall_ms();
  ModeRun signed_out = run({"--moxel-signout"});
  ASSERT_EQ(signed_out.exit_status, 0) << signed_out.err;
  EXPECT_EQ(signed_out.out, "shared sign-in: signed out (no record)\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir() + "/signed-out-at"));
  EXPECT_GE(std::stoll(read_file(dir() + "/signed-out-at")), before);
}

// Only exact switches count; anything else starts the shell as usual.
TEST_F(SigninCli, LookAlikeSwitchesStartTheShell) {
  ASSERT_FALSE(SESSION_DISPLAY.empty()) << "run under scripts/test-session";
  PanelServer panel;
  ASSERT_TRUE(panel.ok());
  panel.page(PANEL_PATH, page_with("report('loaded');"));
  ASSERT_TRUE(signin_vault_store(RECORD));

  std::size_t loads = 0;
  for (const std::string look_alike : {"--moxel-signout=x", "--moxel-signin-state=x"}) {
    SCOPED_TRACE(look_alike);
    Shell shell({panel.url(PANEL_PATH + PANEL_QUERY), look_alike}, {{"DISPLAY", SESSION_DISPLAY}});
    ASSERT_TRUE(shell.started());
    EXPECT_TRUE(shell.wait_line("[moxel-signin] start: off", 30s)) << "the set-up step never ran";
    EXPECT_TRUE(panel.wait_request(PANEL_PATH, 30s, ++loads)) << "the main window did not open the start address";
    for (const std::string& line : shell.stdout_lines()) {
      EXPECT_EQ(line.find("shared sign-in"), std::string::npos) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(shell.home() / "signin/signed-out-at")) << "a sign-out ran";
    EXPECT_EQ(signin_vault_read(), RECORD);
  }
}

}  // namespace
}  // namespace e2e
