// Start-up: the start address, the command-line scan, the UI language from
// the registry, the start windows, the page-ready handshake and the dispatch
// of the shell's command names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/access.h"
#include "config/shell_context.h"
#include "frame/script.h"
#include "frame/testing/harness.h"
#include "main/dispatch.h"
#include "main/panel.h"
#include "main/ready.h"
#include "main/setup.h"
#include "main/shell_main.h"
#include "os/system.h"
#include "pages/pages.h"
#include "test_support/files.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using frame::Json;

const std::string PANEL = std::string(PANEL_URL);
// Expected addresses are built from panel_host(), so the tables below follow the configured host
// instead of repeating it.
const std::string HOST = "https://" + panel_host();

TEST(StartAddress, TakesOnlyHttpsAddressesOnThePanelHostAsParsed) {
  // An accepted argument comes back as the URL parser writes it: scheme in lower case, outer
  // blanks removed, an inner space as %20, dot segments resolved and the default port 443 dropped,
  // while 8443 stays. Anything else falls back to PANEL, including plain http on the right host
  // and a host that merely begins with the panel's name.
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"shell"}, PANEL},
      {{"shell", HOST + "/app/other/x?q=1&r=2#frag"}, HOST + "/app/other/x?q=1&r=2#frag"},
      {{"shell", HOST + ":8443/app/tolvane"}, HOST + ":8443/app/tolvane"},
      {{"shell", "HTTPS://" + panel_host() + "/a"}, HOST + "/a"},
      {{"shell", " " + HOST + "/a b\t"}, HOST + "/a%20b"},
      {{"shell", HOST + ":443/x/../y"}, HOST + "/y"},
      {{"shell", "http://" + panel_host() + "/app/tolvane"}, PANEL},
      {{"shell", "https://elsewhere.example/app/tolvane"}, PANEL},
      {{"shell", "https://" + panel_host() + ".evil.example/"}, PANEL},
      {{"shell", "not a url"}, PANEL},
      {{"shell", ""}, PANEL},
      {{"shell", "http://x.example/", HOST + "/second"}, PANEL},  // a second argument is ignored
      {{"shell", HOST + "/first", "garbage"}, HOST + "/first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(start_address(c.args), c.expected) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

TEST(SigninScan, ExactMatchesAnywhereWithTheStateModeWinning) {
  using M = SigninMode;
  // Arguments are compared whole and by case, so a value after "=", capitals or a leading blank
  // make a different word. When both switches are present State wins in either order, so the scan
  // can't stop at the first match.
  struct Case {
    std::vector<std::string> args;
    M expected;
  } cases[] = {
      {{"shell"}, M::None},
      {{"shell", "--moxel-signout"}, M::SignOut},
      {{"shell", "--moxel-signin-state"}, M::State},
      {{"shell", "--moxel-signout", "--moxel-signin-state"}, M::State},
      {{"shell", "--moxel-signin-state", "--moxel-signout"}, M::State},
      {{"shell", HOST + "/app", "x", "--moxel-signout"}, M::SignOut},
      {{"--moxel-signout"}, M::SignOut},  // the program path counts too
      {{"shell", "--moxel-signout=x"}, M::None},
      {{"shell", "--MOXEL-SIGNOUT"}, M::None},
      {{"shell", " --moxel-signin-state"}, M::None},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_signin_mode(c.args), c.expected) << c.args.back();
}

TEST(UiLanguage, LastTokenOfTheRegistryAnswerByPrimaryLanguage) {
  // The answer as reg prints it: a blank line, the key, then name, type and value. The value is
  // the last word, so the spaces inside "Installer Language" do no harm.
  const std::string head = "\r\nHKEY_CURRENT_USER\\Software\\moxel\\Moxel-tolvane\r\n    Installer Language    REG_SZ    ";
  EXPECT_EQ(ui_language_from_reg_output(head + "1065\r\n\r\n"), "fa");
  EXPECT_EQ(ui_language_from_reg_output(head + "1033\r\n"), "en");
  EXPECT_EQ(ui_language_from_reg_output(head + "1025"), "ar");
  // An empty string and nullopt mean different things: here the number was read but has no
  // language the shell knows, while nullopt says that no number could be read at all.
  EXPECT_EQ(ui_language_from_reg_output(head + "1031\r\n"), "");  // a number: ends the search empty
  // The value has to be plain decimal digits. 0x429 is the same number as 1065, which gives "fa"
  // above, yet it is refused in this form, as is a sign.
  EXPECT_EQ(ui_language_from_reg_output(head + "0x429\r\n"), std::nullopt);
  EXPECT_EQ(ui_language_from_reg_output(head + "-1065"), std::nullopt);
  EXPECT_EQ(ui_language_from_reg_output(head + "99999999999"), std::nullopt);  // not 32-bit
  EXPECT_EQ(ui_language_from_reg_output(""), std::nullopt);
  EXPECT_EQ(ui_language_from_reg_output("ERROR: The system was unable to find the specified registry key"),
            std::nullopt);
}

// A folder first on PATH holding a fake "reg" that records its arguments.
class FakeReg : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = os::env_var("PATH").value_or("");
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    // The folder goes in front of the old value so that the fake is found before any other program
    // called reg.
    os::set_env_var("PATH", dir_.string() + ":" + old_path_);
  }
  void TearDown() override { os::set_env_var("PATH", old_path_); }
  // Installs a fake whose last lines are `body`, replacing an earlier one. The arguments are
  // written one per line before the body runs, so they are recorded even when the body exits with
  // an error, and argv() shows those of the latest run.
  void reg(const std::string& body) {
    fs::path p = dir_ / "reg";
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "argv").string() << "'\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string argv() const {
    std::ifstream in(dir_ / "argv");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  test_support::TempDir temp_;
  fs::path dir_;
  std::string old_path_;
};

// Builds the context from the shell's real page table and access rules, so these tests run under
// the same grants as the program. The built value is moved out, and each caller gets a context of
// its own.
frame::Context shell_context() {
  auto built = config::build_shell_context(pages::build_local_page_table());
  EXPECT_TRUE(built.ok());
  return config::to_frame_context(std::move(*built));
}

TEST_F(FakeReg, AsksTheInstallerLanguageUnderTheIdentifiersSecondPart) {
  // The backslashes pass through two readers. Four in the C++ source become two in the script, and
  // the script's printf turns those into the single one that separates the key's parts.
  reg("printf '\\r\\nHKEY_CURRENT_USER\\\\Software\\\\moxel\\\\Moxel-tolvane\\r\\n    Installer Language    REG_SZ    1065\\r\\n'");
  EXPECT_EQ(detect_ui_language(shell_context()), "fa");
  // The last argument contains a space and still fills a single line, which shows that it was
  // passed as one argument. The key is asked for by its short root HKCU, although the answer
  // spells the root out.
  EXPECT_EQ(argv(), "query\nHKCU\\Software\\moxel\\Moxel-tolvane\n/v\nInstaller Language\n");
}

TEST_F(FakeReg, AFailedOrUnreadableAnswerGivesNoLanguage) {
  // Both ways to fail end in an empty string: this run exits with an error and prints nothing to
  // standard output, the next one succeeds but its last word is no number.
  reg("echo 'ERROR: The system was unable to find the specified registry key or value.' >&2; exit 1");
  EXPECT_EQ(detect_ui_language(shell_context()), "");
  reg("echo 'Installer Language REG_SZ garbage'");
  EXPECT_EQ(detect_ui_language(shell_context()), "");
}

TEST(UiLanguage, NoRegProgramGivesNoLanguage) {
  std::string old_path = os::env_var("PATH").value_or("");
  // A search path with no programs on it makes starting reg itself fail, a different case from a
  // reg that runs and reports an error.
  os::set_env_var("PATH", "/nonexistent-folder");
  EXPECT_EQ(detect_ui_language(shell_context()), "");
  os::set_env_var("PATH", old_path);
}

TEST(DisplayName, PersianOnlyUnderAPersianUiLanguage) {
  const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* v : vars) saved[v] = os::env_var(v);
  // All four variables are cleared first, because a value left over from the caller's environment
  // in any of the first three would outrank the LANG set below.
  for (const char* v : vars) os::unset_env_var(v);
  os::set_env_var("LANG", "fa_IR.UTF-8");
  EXPECT_EQ(product_display_name(), "تولوان");
  os::set_env_var("LANG", "en_US.UTF-8");
  EXPECT_EQ(product_display_name(), "Tolvane");
  // LANG still says English at this point, so the Persian name proves that LANGUAGE is consulted
  // first.
  os::set_env_var("LANGUAGE", "fa");
  EXPECT_EQ(product_display_name(), "تولوان");
  // A variable that was unset before is unset again rather than set to an empty string.
  for (auto& [k, v] : saved) v ? os::set_env_var(k, *v) : os::unset_env_var(k);
}

TEST(StartWindows, SplashAndMainAsBuilt) {
  frame::WindowSettings splash = splash_window_settings("Tolvane", "");
  EXPECT_EQ(splash.label, "splash");
  EXPECT_EQ(splash.url, frame::WebviewUrl::local("splash.html"));
  EXPECT_EQ(splash.inner_size, (frame::LogicalSize{640, 400}));
  EXPECT_FALSE(splash.resizable);
  EXPECT_FALSE(splash.decorations);
  EXPECT_TRUE(splash.always_on_top);
  EXPECT_TRUE(splash.center);
  EXPECT_TRUE(splash.skip_taskbar);
  EXPECT_EQ(splash.background_color, (frame::Color{0, 0, 0, 255}));
  // With no known language the script still defines the variable, as an empty string, so the page
  // can read it without testing whether it exists.
  EXPECT_EQ(splash.init_scripts, std::vector<std::string>{"window.__MX_LANG=\"\";"});

  // The quotes and the backslash are there to be escaped. Copied as they are into the script, the
  // quote after `a=` would end the string literal early.
  const std::string start = HOST + "/app/tolvane?a=\"b\"&c=\\";
  frame::WindowSettings main =
      main_window_settings("تولوان", frame::WebviewUrl::external(HOST + "/api/sso/session?ticket=t"), start, "fa");
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "تولوان");
  // The window loads the sign-in address while its script carries the start address. The two are
  // separate arguments and must not be mixed up.
  EXPECT_EQ(main.url.value, HOST + "/api/sso/session?ticket=t");
  EXPECT_EQ(main.inner_size, (frame::LogicalSize{1280, 800}));
  EXPECT_EQ(main.min_inner_size, (frame::LogicalSize{480, 360}));
  EXPECT_TRUE(main.maximized);
  // The window is built hidden; the gate commands tested further down are what show it.
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.drag_drop);
  // Everything is in one script in a fixed order: the panel address, the boot language, then the
  // bridge script. The two checks after the prefix is built split it at that length, so nothing
  // extra can sit between the parts.
  ASSERT_EQ(main.init_scripts.size(), 1u);
  const std::string expected_head = "window.__MX_PANEL_URL=\"" + HOST + "/app/tolvane?a=\\\"b\\\"&c=\\\\\";\n" +
                                    "window.__MX_BOOT_LANG=\"fa\";\n";
  EXPECT_EQ(main.init_scripts[0].substr(0, expected_head.size()), expected_head);
  EXPECT_EQ(main.init_scripts[0].substr(expected_head.size()), pages::bridge_script());
}

// The setup step with the start address chosen from the command line: the
// main window's first load, the address its init script carries and the
// offline page's retry all use the address as the URL parser serializes it.
TEST(StartWindows, SetupUsesTheParsedStartAddress) {
  const std::optional<std::string> saved_switch = os::env_var("MOXEL_SHARED_SIGNIN");
  // The variable is fixed for the whole test, so that the caller's environment can't change which
  // address the main window loads first.
  os::set_env_var("MOXEL_SHARED_SIGNIN", "0");
  const std::string normal = HOST + "/app/tolvane?q=1&r=2";
  // Two spellings of one address, an upper-case scheme and leading blanks. Both must end up as
  // `normal` wherever the address is used.
  for (const std::string& given : {"HTTPS://" + panel_host() + "/app/tolvane?q=1&r=2",
                                   "  " + HOST + "/app/tolvane?q=1&r=2"}) {
    SCOPED_TRACE(given);
    SetupEnv env;
    env.title = "Tolvane";
    env.start_address = start_address({"shell", given});
    frame::testing::Harness h({shell_context(), invoke_handler,
                               [env](frame::App& app) { return setup_app(app, env); }});
    ASSERT_TRUE(h.started()) << h.started().error();
    std::optional<frame::WindowSettings> main;
    // The setup may build other windows as well, so the main window is picked by its label and not
    // by its position.
    for (const auto& s : h.backend().created()) {
      if (s.label == "main") main = s;
    }
    ASSERT_TRUE(main);
    EXPECT_EQ(main->url.value, normal);
    EXPECT_EQ(main->url, frame::WebviewUrl::external(normal));
    ASSERT_EQ(main->init_scripts.size(), 1u);
    // rfind with a start of 0 can match at the beginning alone, which makes this a test of the
    // prefix.
    EXPECT_EQ(main->init_scripts[0].rfind("window.__MX_PANEL_URL=" + frame::quote_js_string(normal) + ";\n", 0), 0u);

    frame::LoadFailure failure;
    failure.uri = normal;
    failure.domain = "g-io-error-quark";
    failure.code = 39;
    std::optional<std::string> offline = h.load_failed("main", failure);
    ASSERT_TRUE(offline) << "no offline page";
    // The address is looked for as a quoted JavaScript string, the form in which a script in the
    // offline page can use it.
    EXPECT_NE(offline->find(frame::quote_js_string(normal)), std::string::npos);
  }
  saved_switch ? os::set_env_var("MOXEL_SHARED_SIGNIN", *saved_switch) : os::unset_env_var("MOXEL_SHARED_SIGNIN");
}

// ---- the handshake and dispatch on the in-memory backend -------------------

class ShellCommands : public ::testing::Test {
 protected:
  // No setup step is given, so the harness starts without windows and each test creates the ones
  // it needs.
  ShellCommands() : h_({shell_context(), invoke_handler, nullptr}) {}
  frame::testing::Harness h_;
};

TEST_F(ShellCommands, ReadyOnlyFromTheOwnPageInTheMainWindow) {
  // The flag is a global shared by every test in this process, so it is cleared before use and
  // again at the end.
  PAGE_READY = false;
  ASSERT_TRUE(h_.create_window("main", PANEL).ok());
  ASSERT_TRUE(h_.create_window("moxel-battle-1", PANEL).ok());

  // This window shows the same address as the main one, so the refusal can come from its label
  // alone.
  auto battle = h_.invoke("moxel_app_ready", Json::object(), "moxel-battle-1");
  EXPECT_EQ(battle.error, "ready: not the application's own page");
  EXPECT_FALSE(PAGE_READY);

  // Moved to another host, or to a granted sibling: no longer the own page.
  h_.backend().set_url("main", "https://" + std::string(settings::SIBLING_HOST) + "/app/tolvane");
  EXPECT_EQ(h_.invoke("moxel_app_ready").error, "ready: not the application's own page");
  EXPECT_EQ(h_.invoke("moxel_gate_show").error, "gate: not the application's own page");
  EXPECT_EQ(h_.invoke("moxel_gate_open").error, "gate: not the application's own page");
  EXPECT_FALSE(PAGE_READY);

  // Another port and path on the panel host still count as the own page; what the refused cases
  // above change is the host or the window.
  h_.backend().set_url("main", HOST + ":444/elsewhere?x#y");
  auto ok = h_.invoke("moxel_app_ready");
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value, nullptr);
  EXPECT_TRUE(PAGE_READY);
  PAGE_READY = false;
  EXPECT_FALSE(h_.answered_twice());
}

TEST_F(ShellCommands, TheSendingDocumentMustBeTheOwnPageToo) {
  // The web view already reports the panel (a navigation is under way) while
  // the call comes from the granted sibling page it is leaving.
  PAGE_READY = false;
  ASSERT_TRUE(h_.create_window("main", PANEL).ok());
  const std::string sibling = "https://" + std::string(settings::SIBLING_HOST) + "/app/tolvane";
  EXPECT_EQ(h_.invoke_from(sibling, "moxel_app_ready").error, "ready: not the application's own page");
  EXPECT_EQ(h_.invoke_from(sibling, "moxel_gate_show").error, "gate: not the application's own page");
  // This refusal has a different text because plain http is not a granted origin: the call is
  // stopped by the access rules and never reaches the command's own check.
  EXPECT_EQ(h_.invoke_from("http://" + panel_host() + "/app/tolvane", "moxel_app_ready").error,
            "Command moxel_app_ready not allowed by ACL");
  EXPECT_FALSE(PAGE_READY);
  EXPECT_TRUE(h_.invoke_from(PANEL, "moxel_app_ready").ok);
  PAGE_READY = false;
}

TEST_F(ShellCommands, BothGatesShowTheCallingWindowWithoutTheReadyFlag) {
  PAGE_READY = false;
  frame::WindowSettings main = main_window_settings("Tolvane", frame::WebviewUrl::external(PANEL), PANEL, "");
  ASSERT_TRUE(h_.create_window(main).ok());
  for (const char* gate : {"moxel_gate_show", "moxel_gate_open"}) {
    std::size_t before = h_.backend().ops("main").size();
    auto a = h_.invoke(gate);
    EXPECT_TRUE(a.ok) << a.error;
    auto ops = h_.backend().ops("main");
    // Exactly one operation may be added. A gate that also focused the window would add a second
    // and fail here.
    ASSERT_EQ(ops.size(), before + 1) << gate;
    EXPECT_EQ(ops.back().op, frame::WindowOp::Show) << gate;  // shown, not focused
  }
  EXPECT_FALSE(PAGE_READY);
}

TEST_F(ShellCommands, GrantedButUnservedAndNearMissNamesAreNotFound) {
  ASSERT_TRUE(h_.create_window("main", PANEL).ok());
  // The tesk names pass the access rules, but dispatch has no body for them, so the caller is told
  // that the command was not found. The misspelt names below get the same kind of answer, repeated
  // as they were sent.
  EXPECT_EQ(h_.invoke("tesk_devtools").error, "Command tesk_devtools not found");
  EXPECT_EQ(h_.invoke("tesk_set_options").error, "Command tesk_set_options not found");
  EXPECT_EQ(h_.invoke("moxel_app_readyx").error, "Command moxel_app_readyx not found");
  EXPECT_EQ(h_.invoke("Moxel_app_ready").error, "Command Moxel_app_ready not found");
}

// The one list of the shell's page commands: every name the panel's pages are
// granted, and how the shell serves it (three granted names have no body).
TEST(Dispatch, ServesExactlyTheShellsNamesAsSyncOrAsync) {
  using R = CommandRun;
  const std::pair<const char*, R> commands[] = {
      {"tesk_devtools", R::NotHandled},
      {"tesk_private_window", R::NotHandled},
      {"tesk_set_options", R::NotHandled},
      {"tts_stop", R::Sync},
      {"tts_speak", R::Sync},
      {"tts_available", R::Sync},
      {"moxel_rd_info", R::Async},
      {"moxel_rd_start", R::Async},
      {"moxel_gate_open", R::Sync},
      {"moxel_gate_show", R::Sync},
      {"moxel_app_ready", R::Sync},
      {"moxel_window_ctl", R::Async},
      {"moxel_open_window", R::Async},
      {"moxel_signin_mint", R::Async},
      {"moxel_update_begin", R::Sync},
      {"moxel_update_chunk", R::Sync},
      {"moxel_pelgar_begin", R::Sync},
      {"moxel_pelgar_chunk", R::Sync},
      {"moxel_signin_share", R::Async},
      {"moxel_signin_state", R::Sync},
      {"moxel_pelgar_cancel", R::Sync},
      {"moxel_pelgar_launch", R::Sync},
      {"moxel_signin_forget", R::Async},
      {"moxel_update_install", R::Sync},
      {"moxel_pelgar_install", R::Async},
      {"moxel_open_app_window", R::Sync},
      {"moxel_rd_new_password", R::Async},
      {"moxel_rd_set_password", R::Async},
      {"moxel_pelgar_installed", R::Async},
      {"moxel_signin_forget_here", R::Async},
  };
  const config::Capability panel_pages = config::panel_pages_capability();
  const frame::Context context = shell_context();
  std::vector<std::string> pinned;
  for (auto [name, run] : commands) {
    pinned.push_back(name);
    EXPECT_EQ(command_run(name), run) << name;
    std::string n = name;
    // Each name is also tried with a blank added and with its last letter in upper case, which
    // shows that the lookup neither trims nor folds case.
    EXPECT_EQ(command_run(n + " "), R::NotHandled) << name;
    n[n.size() - 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(n.back())));
    EXPECT_EQ(command_run(n), R::NotHandled) << n;
    // Granted to the panel's pages, served or not.
    EXPECT_NE(std::find(panel_pages.permissions.begin(), panel_pages.permissions.end(),
                        config::allow_identifier(name)),
              panel_pages.permissions.end())
        << name;
    EXPECT_TRUE(context.access.allowed.contains(name)) << name;
  }
  for (const char* other : {"", "tts", "plugin:app|name", "moxel_signin_forget_here_", "moxel_signin_forget_herex"}) {
    EXPECT_EQ(command_run(other), R::NotHandled) << other;
  }

  // The table holds exactly these rows, and the grant list is its names.
  std::vector<std::string> rows;
  for (const config::ShellCommand& row : config::COMMAND_TABLE) {
    rows.emplace_back(row.name);
    EXPECT_EQ(row.run, command_run(row.name)) << row.name;
  }
  const auto& granted = config::shell_commands();
  // Compared before sorting, so the grant list must hold the table's names in the table's order.
  // The list in this test is in another order, so both sides are sorted for the last check, which
  // a missing, extra or repeated row would fail.
  EXPECT_EQ(std::vector<std::string>(granted.begin(), granted.end()), rows);
  std::sort(rows.begin(), rows.end());
  std::sort(pinned.begin(), pinned.end());
  EXPECT_EQ(rows, pinned);
}

}  // namespace
}  // namespace shell
