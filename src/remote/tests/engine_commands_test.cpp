// The four remote-desktop commands against real child processes: a fake
// "powershell" on PATH and fake engines under ProgramFiles / ProgramW6432.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "remote/engine.h"
#include "remote_fixture.h"

namespace shell {
namespace {

using testing::recorded_argv;
using testing::RemoteFixture;
using Json = frame::Json;
namespace fs = std::filesystem;

const std::vector<std::string> kPowershellPrefix = {"-NoProfile", "-NonInteractive", "-Command"};

std::vector<std::string> powershell_argv(const std::string& script) {
  auto argv = kPowershellPrefix;
  argv.push_back(script);
  return argv;
}

// ---- the product build --------------------------------------------------------

class ProductBuild : public RemoteFixture {
 protected:
  std::optional<std::string> panel_url() const override { return std::nullopt; }
};

TEST_F(ProductBuild, EveryCommandAnswersNotTheRemoteDesktopApp) {
  if (is_remote_desktop_app()) GTEST_SKIP() << "this build's panel address is the remote-desktop panel";
  install_powershell();
  fs::path engine = install_engine(program_files_, "MoxelRemoteDesktop.exe", R"({"service":true,"id":"x"})");

  const std::vector<std::pair<std::string, Json>> calls = {
      {"moxel_rd_start", Json::object()},
      {"moxel_rd_new_password", Json::object()},
      {"moxel_rd_info", Json::object()},
      {"moxel_rd_set_password", {{"password", "good password"}}},
      {"moxel_rd_set_password", {{"password", "short"}}},
      {"moxel_rd_set_password", {{"password", "it's bad"}}},
  };
  for (const auto& [cmd, args] : calls) {
    auto a = call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args.dump();
    EXPECT_EQ(a.error, "not the remote-desktop app") << cmd << " " << args.dump();
  }
  EXPECT_FALSE(recorded_argv(powershell()));
  EXPECT_FALSE(recorded_argv(engine));
  EXPECT_FALSE(harness_->answered_twice());
}

TEST_F(ProductBuild, PasswordArgumentIsReadBeforeTheGate) {
  const std::string invalid = frame::invalid_arg_text("moxel_rd_set_password", "password", "");
  for (const Json& args : {Json::object(), Json{{"password", nullptr}}, Json{{"password", 12345678}}}) {
    auto a = call("moxel_rd_set_password", args);
    EXPECT_TRUE(a.error.starts_with(invalid)) << args.dump() << ": " << a.error;
  }
}

// ---- the remote-desktop build -------------------------------------------------

using RemoteDesktopBuild = RemoteFixture;

TEST_F(RemoteDesktopBuild, StartRunsTheElevatedInstallScript) {
  install_powershell();
  fs::path engine = install_engine(program_files_, "MoxelRemoteDesktop.exe");
  auto a = call("moxel_rd_start");
  ASSERT_TRUE(a.ok) << a.error;  // the fake exits 3: the status is not looked at
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(recorded_argv(powershell()),
            powershell_argv("Start-Process -FilePath '" + engine.string() +
                            "' -ArgumentList '--install-service' -Verb RunAs -WindowStyle Hidden"));
  EXPECT_FALSE(recorded_argv(engine));
}

TEST_F(RemoteDesktopBuild, SetPasswordRunsTheElevatedPasswordScript) {
  install_powershell();
  fs::path engine = install_engine(program_files_, "MoxelRemoteDesktop.exe");
  auto a = call("moxel_rd_set_password", {{"password", "correct horse \\ $x `y` \"-"}});
  // A double quote is refused; the same text without it goes through as written.
  EXPECT_EQ(a.error, "bad password");
  a = call("moxel_rd_set_password", {{"password", "correct horse \\ $x `y` -"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(recorded_argv(powershell()),
            powershell_argv("Start-Process -FilePath '" + engine.string() +
                            "' -ArgumentList '--password \"correct horse \\ $x `y` -\"' -Verb RunAs "
                            "-WindowStyle Hidden -Wait"));
}

// Start-Process joins an argument list with blanks, and the engine splits
// its command line again at each blank: the password goes as one argument
// text written by the Windows quoting rules (split back under wine by the
// Windows build's tests).
TEST(SetPasswordScript, ThePasswordIsOneArgument) {
  struct Case {
    std::string password, arguments;
  };
  const std::vector<Case> cases = {
      {"12345678", "--password 12345678"},
      {"my secret pass", R"(--password "my secret pass")"},
      {"x1234567 --install-service", R"(--password "x1234567 --install-service")"},
      {"tab\there!", "--password \"tab\there!\""},
      {R"(back\slash\)", R"(--password back\slash\)"},
      {R"(ends in \ and \)", R"(--password "ends in \ and \\")"},
      {"\xD8\xB1\xD9\x85\xD8\xB2 \xD8\xB9\xD8\xA8\xD9\x88\xD8\xB1",
       "--password \"\xD8\xB1\xD9\x85\xD8\xB2 \xD8\xB9\xD8\xA8\xD9\x88\xD8\xB1\""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(password_acceptable(c.password)) << c.password;
    EXPECT_EQ(password_arguments(c.password), c.arguments) << c.password;
    EXPECT_EQ(set_password_script("C:\\Program Files\\MoxelRemoteDesktop\\MoxelRemoteDesktop.exe", c.password),
              "Start-Process -FilePath 'C:\\Program Files\\MoxelRemoteDesktop\\MoxelRemoteDesktop.exe' -ArgumentList '" +
                  c.arguments + "' -Verb RunAs -WindowStyle Hidden -Wait")
        << c.password;
  }
}

TEST_F(RemoteDesktopBuild, QuotesInTheEnginePathAreDoubledInBothScripts) {
  install_powershell();
  // ' and the four typographic single quotes, one of them next to another.
  fs::path odd_root = root_ / "O'Neil \xE2\x80\x98x\xE2\x80\x99 \xE2\x80\x9Ay\xE2\x80\x9B'\xE2\x80\x99";
  os::set_env_var("ProgramFiles", odd_root.string());
  install_engine(odd_root, "MoxelRemoteDesktop.exe");
  const std::string quoted =
      "'" + root_.string() +
      "/O''Neil \xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9Ay\xE2\x80\x9B\xE2\x80\x9B"
      "''\xE2\x80\x99\xE2\x80\x99/MoxelRemoteDesktop/MoxelRemoteDesktop.exe'";

  ASSERT_TRUE(call("moxel_rd_start").ok);
  EXPECT_EQ(recorded_argv(powershell()),
            powershell_argv("Start-Process -FilePath " + quoted +
                            " -ArgumentList '--install-service' -Verb RunAs -WindowStyle Hidden"));
  ASSERT_TRUE(call("moxel_rd_set_password", {{"password", "12345678"}}).ok);
  EXPECT_EQ(recorded_argv(powershell()),
            powershell_argv("Start-Process -FilePath " + quoted +
                            " -ArgumentList '--password 12345678' -Verb RunAs -WindowStyle Hidden -Wait"));
}

TEST_F(RemoteDesktopBuild, InvalidUtf8InTheEnginePathIsReplaced) {
  install_powershell();
  fs::path odd_root = root_ / "bad\xFFname";
  os::set_env_var("ProgramFiles", odd_root.string());
  install_engine(odd_root, "moxelremotedesktop.exe");
  ASSERT_TRUE(call("moxel_rd_start").ok);
  EXPECT_EQ(recorded_argv(powershell()),
            powershell_argv("Start-Process -FilePath '" + root_.string() +
                            "/bad\xEF\xBF\xBDname/MoxelRemoteDesktop/moxelremotedesktop.exe' -ArgumentList "
                            "'--install-service' -Verb RunAs -WindowStyle Hidden"));
}

// With no engine anywhere: a refused password says so, an accepted one
// reaches the lookup. PowerShell never runs.
TEST_F(RemoteDesktopBuild, PasswordRuleComesBeforeTheEngineLookup) {
  install_powershell();
  struct Case {
    const char* what;
    std::string password;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"7 characters", "1234567", false},
      {"8 characters", "12345678", true},
      {"128 bytes", std::string(128, 'a'), true},
      {"129 bytes", std::string(129, 'a'), false},
      {"8 two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
      {"7 two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},
      // 14 UTF-16 units but 7 characters.
      {"7 four-byte characters", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                 "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", false},
      {"43 three-byte characters (129 bytes)", [] {
         std::string s;
         for (int i = 0; i < 43; ++i) s += "\xE2\x82\xAC";
         return s;
       }(), false},
      {"single quote", "abcd'efgh", false},
      {"double quote", "abcd\"efgh", false},
      {"U+2018", "abcd\xE2\x80\x98" "efgh", false},
      {"U+2019", "abcd\xE2\x80\x99" "efgh", false},
      {"U+201A", "abcd\xE2\x80\x9A" "efgh", false},
      {"U+201B", "abcd\xE2\x80\x9B" "efgh", false},
      {"U+201C (double quotes other than ASCII are fine)", "abcd\xE2\x80\x9C" "efgh", true},
      {"U+2032 prime", "abcd\xE2\x80\xB2" "efgh", true},
  };
  for (const Case& c : cases) {
    auto a = call("moxel_rd_set_password", {{"password", c.password}});
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.error, c.accepted ? "engine not installed" : "bad password") << c.what;
  }
  EXPECT_FALSE(recorded_argv(powershell()));
}

TEST_F(RemoteDesktopBuild, NewPasswordRunsTheEngineWithItsSwitch) {
  fs::path engine = install_engine(program_files_, "MoxelRemoteDesktop.exe", "new password: hunter22\n");
  auto a = call("moxel_rd_new_password");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(recorded_argv(engine), (std::vector<std::string>{"--moxel-new-password"}));
}

TEST_F(RemoteDesktopBuild, InfoReadsTheEnginesJsonLine) {
  fs::path engine = install_engine(program_files_, "MoxelRemoteDesktop.exe");
  struct Case {
    const char* what;
    std::string output;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"banner line, then JSON", "Moxel Remote Desktop 2.1\n{\"service\":true,\"id\":\"x\",\"v\":3}\n",
       {{"service", true}, {"id", "x"}, {"v", 3}, {"installed", true}}},
      {"no line beginning with {", "engine ready\nno json here\n", {{"installed", true}, {"id", nullptr}}},
      {"no output", "", {{"installed", true}, {"id", nullptr}}},
      {"service the text \"true\"", R"({"service":"true","id":"x"})",
       {{"service", "true"}, {"id", nullptr}, {"installed", true}}},
      {"service false", R"({"service":false,"id":"x"})", {{"service", false}, {"id", nullptr}, {"installed", true}}},
      {"service absent", R"({"id":"x"})", {{"id", nullptr}, {"installed", true}}},
      {"service true without id gets none", R"({"service":true,"installed":false})",
       {{"service", true}, {"installed", true}}},
      {"CRLF lines, blanks before the brace", "banner\r\n \t {\"service\":true,\"id\":\"a\"}\r\nmore\r\n",
       {{"service", true}, {"id", "a"}, {"installed", true}}},
      {"only the first brace line counts", "{broken\n{\"service\":true,\"id\":\"b\"}\n",
       {{"installed", true}, {"id", nullptr}}},
      {"text after the object", "{\"service\":true,\"id\":\"c\"} trailing", {{"installed", true}, {"id", nullptr}}},
      {"NUL after the object", std::string("{\"service\":true,\"id\":\"c\"}\0{", 28),
       {{"installed", true}, {"id", nullptr}}},
      {"invalid UTF-8 in a member", "{\"service\":true,\"id\":\"\xFF\"}",
       {{"service", true}, {"id", "\xEF\xBF\xBD"}, {"installed", true}}},
      {"nested members pass through", R"({"service":true,"id":"d","peers":[1,{"k":null}]})",
       {{"service", true}, {"id", "d"}, {"peers", Json::array({1, {{"k", nullptr}}})}, {"installed", true}}},
  };
  for (const Case& c : cases) {
    testing::write_file(engine.string() + ".out", c.output);
    auto a = call("moxel_rd_info");
    ASSERT_TRUE(a.ok) << c.what << ": " << a.error;
    EXPECT_EQ(a.value, c.expected) << c.what << ": " << a.value.dump();
  }
  EXPECT_EQ(recorded_argv(engine), (std::vector<std::string>{"--moxel-info"}));
}

TEST_F(RemoteDesktopBuild, EngineOnlyUnderProgramW6432IsUsed) {
  install_powershell();
  // A folder with the engine's name under ProgramFiles is no engine.
  fs::create_directories(program_files_ / "MoxelRemoteDesktop" / "MoxelRemoteDesktop.exe");
  fs::path engine = install_engine(program_w6432_, "moxelremotedesktop.exe", R"({"service":true,"id":"w64"})");

  auto info = call("moxel_rd_info");
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.value, (Json{{"service", true}, {"id", "w64"}, {"installed", true}}));
  ASSERT_TRUE(call("moxel_rd_start").ok);
  EXPECT_EQ(recorded_argv(powershell()),
            powershell_argv("Start-Process -FilePath '" + engine.string() +
                            "' -ArgumentList '--install-service' -Verb RunAs -WindowStyle Hidden"));
}

TEST_F(RemoteDesktopBuild, NoEngine) {
  install_powershell();
  for (bool unset_roots : {false, true}) {
    if (unset_roots) {
      os::unset_env_var("ProgramFiles");
      os::unset_env_var("ProgramW6432");
    }
    SCOPED_TRACE(unset_roots ? "roots unset" : "roots empty");
    for (const char* cmd : {"moxel_rd_start", "moxel_rd_new_password"}) {
      EXPECT_EQ(call(cmd).error, "engine not installed") << cmd;
    }
    EXPECT_EQ(call("moxel_rd_set_password", {{"password", "12345678"}}).error, "engine not installed");
    auto info = call("moxel_rd_info");
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.value.dump(), R"({"installed":false})");
  }
  EXPECT_FALSE(recorded_argv(powershell()));
}

TEST_F(RemoteDesktopBuild, StartFailuresAnswerTheSystemsText) {
  // An engine that is a file but cannot be run.
  fs::path engine = install_engine(program_files_, "MoxelRemoteDesktop.exe");
  fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
  if (::access(engine.c_str(), X_OK) == 0) GTEST_SKIP() << "running as a user that may execute anything";
  EXPECT_EQ(call("moxel_rd_info").error, os::error_text(EACCES));
  EXPECT_EQ(call("moxel_rd_new_password").error, os::error_text(EACCES));
  // No "powershell" on PATH.
  EXPECT_EQ(call("moxel_rd_start").error, os::error_text(ENOENT));
  EXPECT_EQ(call("moxel_rd_set_password", {{"password", "12345678"}}).error, os::error_text(ENOENT));
}

// An engine that takes its time holds no runtime worker: more engine calls
// than the runtime has workers all run at once.
TEST_F(RemoteDesktopBuild, EngineRunsHoldNoWorker) {
  fs::path engine = program_files_ / "MoxelRemoteDesktop" / "MoxelRemoteDesktop.exe";
  fs::create_directories(engine.parent_path());
  const fs::path started = root_ / "started";
  const fs::path gate = root_ / "gate";
  testing::write_file(engine, "#!/bin/sh\n"
                     "echo x >> '" + started.string() + "'\n"
                     "i=0\n"
                     "while [ ! -e '" + gate.string() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                     "exit 0\n");
  fs::permissions(engine, fs::perms::owner_all);

  const std::size_t calls = frame::shared_runtime().worker_count() + 2;
  std::vector<frame::testing::Harness::CallId> ids;
  for (std::size_t i = 0; i < calls; ++i) ids.push_back(harness_->invoke_async("moxel_rd_new_password"));
  auto runs = [&] {
    std::size_t lines = 0;
    std::istringstream in(testing::read_file(started));
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (runs() < calls && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(runs(), calls) << "engine calls waited for a worker";
  testing::write_file(gate, "");
  for (auto id : ids) {
    auto a = harness_->wait(id, std::chrono::seconds(60));
    EXPECT_TRUE(a.ok) << a.error;
  }
}

}  // namespace
}  // namespace shell
