// The window commands on the in-memory backend, and the second copy of the
// shell as a real child process (this test program, started again).
#include "main/window_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/backend.h"
#include "frame/script.h"
#include "frame/testing/harness.h"
#include "main/dispatch.h"
#include "main/panel.h"
#include "os/system.h"
#include "pages/pages.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;
using frame::Json;
using frame::WindowOp;

// Started by moxel_open_app_window with this variable set, the program
// writes its command line (NUL-separated) to the named file and ends before
// any test runs.
constexpr const char* CHILD_ARGV_VAR = "MOXEL_WINDOW_TEST_CHILD_ARGV";

// Initialising this constant runs the function before main, and so before the test framework
// starts. A normal run finds the variable unset and carries on; a child writes its record and ends
// here, so it can't run the tests and start children in turn.
[[maybe_unused]] const bool started_as_child = [] {
  const char* out = std::getenv(CHILD_ARGV_VAR);
  if (!out) return false;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream cmdline;
  cmdline << in.rdbuf();
  // Written under another name and then renamed, so the parent, which waits for the final name to
  // appear, can't read half a record.
  const std::string tmp = std::string(out) + ".tmp";
  // The stream is a temporary and closes at the end of this statement. Its data is therefore in
  // the file before the rename, and _Exit below, which flushes nothing, loses nothing.
  std::ofstream(tmp, std::ios::binary) << cmdline.str();
  std::rename(tmp.c_str(), out);
  std::_Exit(0);
}();

// `async` chooses how run_command runs the body, so each command is tested in the mode given in
// its row.
struct Served {
  const char* name;
  bool async;
  shell::CommandBody body;
};

constexpr Served SERVED[] = {
    {"moxel_window_ctl", true, shell::moxel_window_ctl},
    {"moxel_open_window", true, shell::moxel_open_window},
    {"moxel_open_app_window", false, shell::moxel_open_app_window},
};

// Without a trailing slash, so it serves both as the granted origin and as the start of addresses
// such as panel_origin() + "/game".
std::string panel_origin() { return "https://" + shell::panel_host(); }

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shell::panel_host().empty());
    frame::Context ctx;
    std::vector<std::string> names;
    for (const Served& s : SERVED) names.push_back(s.name);
    frame::testing::grant(ctx, names, {frame::CallOrigin::remote(panel_origin())}, {"*"});
    frame::InvokeHandler handler = [](frame::Invoke invoke) {
      for (const Served& s : SERVED) {
        if (invoke.command() != s.name) continue;
        shell::run_command(std::move(invoke), s.async ? shell::CommandRun::Async : shell::CommandRun::Sync,
                           s.body);
        return true;
      }
      return false;
    };
    h_.emplace(frame::AppSpec{ctx, handler, nullptr});
    ASSERT_TRUE(h_->started()) << h_->started().error();
    ASSERT_TRUE(h_->create_window("main", std::string(shell::PANEL_URL)));
  }

  void TearDown() override {
    if (h_) {
      EXPECT_FALSE(h_->answered_twice());
      // Async commands may do their work elsewhere, but each answer has to be given on the event
      // loop. This is checked after every test, whatever it called.
      EXPECT_FALSE(h_->answered_off_loop());
    }
    h_.reset();
  }

  frame::testing::Answer call(const std::string& cmd, Json args, const std::string& label = "main") {
    return h_->invoke(cmd, std::move(args), label);
  }

  std::vector<WindowOp> ops_of(const std::string& label) {
    std::vector<WindowOp> out;
    for (const auto& r : h_->backend().ops(label)) out.push_back(r.op);
    return out;
  }

  std::optional<frame::testing::Harness> h_;
};

// ---- moxel_window_ctl -------------------------------------------------------

TEST_F(WindowCommands, SizeLeavesFullScreenUnmaximizesClampsAndCentres) {
  struct Case {
    Json args;
    frame::LogicalSize expected;
  };
  // A missing or null side takes its default, 1280 or 800. Each side is then limited by itself,
  // the width to 320..7680 and the height to 240..4320, so -5 by 100 becomes 320 by 240. Fractions
  // are kept.
  const std::vector<Case> cases = {
      {Json::object(), {1280, 800}},
      {{{"width", nullptr}, {"height", nullptr}}, {1280, 800}},
      {{{"width", 100}}, {320, 800}},
      {{{"width", 10000}, {"height", 10000}}, {7680, 4320}},
      {{{"width", -5}, {"height", 100}}, {320, 240}},
      {{{"width", 1000.5}, {"height", 700.25}}, {1000.5, 700.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::size_t before = h_->backend().ops("main").size();
    Json args = c.args;
    args["op"] = "size";
    auto a = call("moxel_window_ctl", args);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
    auto ops = h_->backend().ops("main");
    // Exactly these four operations, in this order. Full screen and the maximized state are left
    // before the size is set, and centring comes last because it depends on the new size.
    ASSERT_EQ(ops.size(), before + 4);
    EXPECT_EQ(ops[before].op, WindowOp::SetFullscreen);
    EXPECT_FALSE(ops[before].args.flag);
    EXPECT_EQ(ops[before + 1].op, WindowOp::Unmaximize);
    EXPECT_EQ(ops[before + 2].op, WindowOp::SetInnerSize);
    EXPECT_EQ(ops[before + 2].args.size, c.expected);
    EXPECT_EQ(ops[before + 3].op, WindowOp::Center);
  }
}

TEST_F(WindowCommands, EveryOtherOpActsOnTheCallingWindow) {
  struct Case {
    const char* op;
    std::vector<WindowOp> ops;
    std::optional<bool> flag;  // of the last op
  };
  // "close" has to stay the last row: the window is shared by all rows and is gone afterwards, as
  // the check below the loop confirms.
  const std::vector<Case> cases = {
      {"front", {WindowOp::Show, WindowOp::Focus}, std::nullopt},
      {"framed", {WindowOp::SetDecorations}, true},
      {"frameless", {WindowOp::SetDecorations}, false},
      {"maximize", {WindowOp::Maximize}, std::nullopt},
      {"fullscreen", {WindowOp::SetFullscreen}, true},
      {"close", {WindowOp::Close}, std::nullopt},
  };
  // The calls come from a second window, so that an operation applied to "main" by mistake shows
  // up in the final check.
  ASSERT_TRUE(h_->create_window("moxel-battle-1", panel_origin() + "/game"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const std::size_t before = h_->backend().ops("moxel-battle-1").size();
    auto a = call("moxel_window_ctl", {{"op", c.op}}, "moxel-battle-1");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
    auto ops = h_->backend().ops("moxel-battle-1");
    ASSERT_EQ(ops.size(), before + c.ops.size());
    // Just the operations added since `before` are compared, because the backend keeps the earlier
    // rows' operations in the same list.
    for (std::size_t i = 0; i < c.ops.size(); ++i) EXPECT_EQ(ops[before + i].op, c.ops[i]);
    if (c.flag) {
      EXPECT_EQ(ops.back().args.flag, *c.flag);
    }
  }
  EXPECT_FALSE(h_->backend().has_window("moxel-battle-1"));
  EXPECT_TRUE(ops_of("main").empty());
}

TEST_F(WindowCommands, UnknownOpsAndBadArgumentsDoNothing) {
  struct Case {
    Json args;
    std::string bad_arg;  // empty: the op is unknown
  };
  // Op names are matched exactly, so a capital or a trailing blank makes them unknown. A missing
  // op or one of the wrong type is a different error, which names the argument.
  const std::vector<Case> cases = {
      {{{"op", "Size"}}, ""},
      {{{"op", "size "}}, ""},
      {{{"op", ""}}, ""},
      {{{"op", "minimize"}, {"width", 10}}, ""},
      {Json::object(), "op"},
      {{{"op", 3}}, "op"},
      // The numbers are read before the op is matched.
      {{{"op", "nothing"}, {"width", "wide"}}, "width"},
      {{{"op", "size"}, {"height", true}}, "height"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto a = call("moxel_window_ctl", c.args);
    EXPECT_FALSE(a.ok);
    if (c.bad_arg.empty()) {
      EXPECT_EQ(a.error, "moxel_window_ctl: unknown op");
    } else {
      const std::string prefix = frame::invalid_arg_text("moxel_window_ctl", c.bad_arg, "");
      EXPECT_EQ(a.error.substr(0, prefix.size()), prefix);
    }
  }
  EXPECT_TRUE(ops_of("main").empty());
}

// ---- moxel_open_window ------------------------------------------------------

TEST_F(WindowCommands, OpenedWindowLabels) {
  struct Case {
    Json label;
    std::string expected;
  };
  // Characters other than ASCII letters, digits, "-" and "_" are dropped, and an empty result
  // becomes "moxel-game". The cut to 48 comes after that: in the last row the dots go first,
  // leaving 47 b's and "cd", and the cut then removes the "d". Cutting first would have left 45
  // b's.
  const std::vector<Case> cases = {
      {nullptr, "moxel-game"},
      {"moxel-battle 7!", "moxel-battle7"},
      {"private_room-2", "private_room-2"},
      {"!@# $%.", "moxel-game"},
      {"", "moxel-game"},
      {"نبرد-x", "-x"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {"..." + std::string(47, 'b') + ".cd", std::string(47, 'b') + "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.dump());
    auto a = call("moxel_open_window", {{"url", panel_origin() + "/game"}, {"label", c.label}});
    ASSERT_TRUE(a.ok) << a.error;
    auto created = h_->backend().created();
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created.back().label, c.expected);
    // Several rows give the same label. Without this the second of them would find its window
    // open, and nothing new would be created to look at.
    h_->destroy_window(c.expected);
  }
}

TEST_F(WindowCommands, OpenedWindowSettings) {
  // The address is normalized before it is loaded: "/games/.." disappears, while the query, the
  // escaped %3C and the fragment stay as they are.
  const std::string url = "https://" + shell::panel_host() + "/games/../arena?a=1&b=%3C#top";
  auto a = call("moxel_open_window", {{"url", url}, {"label", "moxel-battle-1"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  // The main window made in SetUp is the first of the two.
  ASSERT_EQ(h_->backend().created().size(), 2u);
  const frame::WindowSettings s = h_->backend().created().back();
  EXPECT_EQ(s.label, "moxel-battle-1");
  EXPECT_EQ(s.url, frame::WebviewUrl::external(panel_origin() + "/arena?a=1&b=%3C#top"));
  EXPECT_EQ(s.title, "موکسل");
  EXPECT_EQ(s.inner_size, (frame::LogicalSize{1280, 800}));
  EXPECT_TRUE(s.focused);
  EXPECT_TRUE(s.visible);
  const std::string script = "window.__MX_PANEL_URL=" + frame::quote_js_string(shell::PANEL_URL) + ";\n" +
                             std::string(pages::bridge_script());
  EXPECT_EQ(s.init_scripts, std::vector<std::string>{script});
  // A window opened this way gets no boot language, unlike the main window's script, which can
  // carry one.
  EXPECT_EQ(script.find("__MX_BOOT_LANG"), std::string::npos);
  EXPECT_EQ(ops_of("moxel-battle-1"), std::vector<WindowOp>{WindowOp::Focus});
}

TEST_F(WindowCommands, OpenedWindowTitleAndSizes) {
  struct Case {
    Json args;
    std::string title;
    frame::LogicalSize size;
  };
  // The lower limits here are 480 by 360, higher than the 320 by 240 of the size op. An empty
  // title is kept as given, while a null or missing one is replaced by the default.
  const std::vector<Case> cases = {
      {{{"title", ""}}, "", {1280, 800}},
      {{{"title", "نبرد <1>"}, {"width", 100}, {"height", 100}}, "نبرد <1>", {480, 360}},
      {{{"title", nullptr}, {"width", 10000}, {"height", 10000}}, "موکسل", {7680, 4320}},
      {{{"width", 640.5}, {"height", 480}}, "موکسل", {640.5, 480}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json args = c.args;
    args["url"] = std::string(shell::PANEL_URL);
    // A fresh label for each row forces a new window; a repeated one would just bring the existing
    // window to the front.
    args["label"] = "w" + std::to_string(n++);
    auto a = call("moxel_open_window", args);
    ASSERT_TRUE(a.ok) << a.error;
    const frame::WindowSettings s = h_->backend().created().back();
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.inner_size, c.size);
  }
}

TEST_F(WindowCommands, AnOpenLabelIsShownAndFocusedInstead) {
  auto a = call("moxel_open_window", {{"url", panel_origin() + "/elsewhere"}, {"label", "main"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(h_->backend().created().size(), 1u);
  EXPECT_EQ(ops_of("main"), (std::vector<WindowOp>{WindowOp::Show, WindowOp::Focus}));
  // The requested address is dropped when the label is already open: the window keeps its page and
  // is neither rebuilt nor navigated.
  EXPECT_TRUE(h_->backend().navigations().empty());

  ASSERT_TRUE(call("moxel_open_window", {{"url", panel_origin() + "/a"}}).ok);
  // "?!" has no usable characters, so it becomes the same default label as the call before and
  // finds that window open. The list below is therefore one Focus from the build, then Show and
  // Focus from this call.
  ASSERT_TRUE(call("moxel_open_window", {{"url", panel_origin() + "/b"}, {"label", "?!"}}).ok);
  EXPECT_EQ(h_->backend().created().size(), 2u);
  EXPECT_EQ(ops_of("moxel-game"), (std::vector<WindowOp>{WindowOp::Focus, WindowOp::Show, WindowOp::Focus}));
}

// Both calls pass the lookup before either window exists: both messages are
// queued behind a held loop, so both are dispatched before the first build,
// and the first build is held until the second call waits for the loop too.
TEST_F(WindowCommands, TwoQuickOpensOfOneNewLabelMakeOneWindowAndBothAnswerNull) {
  frame::testing::TestBackend& backend = h_->backend();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // This task occupies the event loop until `release` is set. The five-second limit lets the loop
  // go on even if the test fails before that.
  ASSERT_TRUE(backend.post([released] { released.wait_for(std::chrono::seconds(5)); }));
  backend.on_create([&backend](const frame::WindowSettings& s) {
    if (s.label != "moxel-battle-7") return;
    // A non-empty queue means that the second call has passed its lookup and is waiting for the
    // loop. Until then the first build is held here, so that the two really overlap.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (backend.queued() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const Json args = {{"url", panel_origin() + "/game"}, {"label", "moxel-battle-7"}};
  auto first = h_->invoke_async("moxel_open_window", args);
  auto second = h_->invoke_async("moxel_open_window", args);
  release.set_value();
  for (auto id : {first, second}) {
    auto a = h_->wait(id);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
  }
  // The callback refers to a local variable of this test, so it is removed before the test ends.
  backend.on_create(nullptr);
  std::size_t built = 0;
  for (const auto& s : backend.created()) built += s.label == "moxel-battle-7";
  EXPECT_EQ(built, 1u);
  const std::vector<WindowOp> ops = ops_of("moxel-battle-7");
  ASSERT_FALSE(ops.empty());
  // Whichever call comes second must show and focus the existing window instead of failing on the
  // taken label, so the last operation is a Focus.
  EXPECT_EQ(ops.back(), WindowOp::Focus);
}

TEST_F(WindowCommands, OpenWindowRefusals) {
  const std::string host = shell::panel_host();
  struct Case {
    Json args;
    std::string error;
  };
  // Text that doesn't parse as an address with a host is "bad address". One that parses must be
  // https on exactly the panel host; another scheme, a subdomain or a longer name all get the
  // "foreign host" answer.
  const std::vector<Case> cases = {
      {{{"url", "http://" + host + "/app"}}, "moxel_open_window: foreign host refused"},
      {{{"url", "https://other.example/app"}}, "moxel_open_window: foreign host refused"},
      {{{"url", "https://" + host + ".evil.example/"}}, "moxel_open_window: foreign host refused"},
      {{{"url", "https://sub." + host + "/"}}, "moxel_open_window: foreign host refused"},
      {{{"url", "wss://" + host + "/"}}, "moxel_open_window: foreign host refused"},
      {{{"url", "not an address"}}, "moxel_open_window: bad address"},
      {{{"url", "https://"}}, "moxel_open_window: bad address"},
      {{{"url", ""}}, "moxel_open_window: bad address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto a = call("moxel_open_window", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  auto no_url = call("moxel_open_window", {{"label", "x"}});
  EXPECT_FALSE(no_url.ok);
  EXPECT_NE(no_url.error.find("`url`"), std::string::npos) << no_url.error;
  auto bad_title = call("moxel_open_window", {{"url", std::string(shell::PANEL_URL)}, {"title", 5}});
  EXPECT_NE(bad_title.error.find("`title`"), std::string::npos) << bad_title.error;
  // After all the refusals the main window is still the only one created.
  EXPECT_EQ(h_->backend().created().size(), 1u);
}

TEST_F(WindowCommands, OpenWindowAcceptsAnotherPortOnThePanelHost) {
  // The host is compared without its port, and the port stays in the address that the window
  // loads.
  auto a = call("moxel_open_window", {{"url", "https://" + shell::panel_host() + ":8443/x"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(h_->backend().created().back().url.value, "https://" + shell::panel_host() + ":8443/x");
}

TEST_F(WindowCommands, AFailedBuildAnswersItsError) {
  // The call below gives no label, so the window to fail is the one with the default name. The
  // backend's text must reach the caller unchanged, without the command's name in front.
  h_->backend().fail_create("moxel-game", "no display");
  auto a = call("moxel_open_window", {{"url", std::string(shell::PANEL_URL)}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "no display");
  EXPECT_FALSE(h_->backend().has_window("moxel-game"));
}

// ---- moxel_open_app_window --------------------------------------------------

TEST_F(WindowCommands, AppWindowRefusalsHaveNoPrefix) {
  const std::string host = shell::panel_host();
  struct Case {
    std::string url;
    std::string error;
  };
  // The same two refusals as moxel_open_window, but here the text stands alone, so a caller can't
  // match both commands with one string.
  const std::vector<Case> cases = {
      {"::", "bad address"},
      {"", "bad address"},
      {"https://other.example/app", "foreign host refused"},
      {"http://" + host + "/app", "foreign host refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = call("moxel_open_app_window", {{"url", c.url}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  auto missing = call("moxel_open_app_window", Json::object());
  EXPECT_NE(missing.error.find("`url`"), std::string::npos) << missing.error;
}

TEST_F(WindowCommands, AppWindowStartsTheShellAgainOnTheNormalizedAddress) {
  test_support::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const fs::path dir = temp.path();
  const fs::path record = dir / "argv";
  // The child inherits this variable, which turns the new copy of the test program into a
  // recorder. It is removed as soon as the call has answered, since by then the child has its own
  // copy of the environment.
  os::set_env_var(CHILD_ARGV_VAR, record.string());

  const std::string host = shell::panel_host();
  // Three things need normalizing here: the upper-case scheme, the "." segment and the angle
  // brackets, which become %3C and %3E. The child must receive the result, not the text that was
  // sent.
  auto a = call("moxel_open_app_window", {{"url", "HTTPS://" + host + "/app/./tolvane?x=1&y=<2>#f"}});
  os::unset_env_var(CHILD_ARGV_VAR);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);

  // The child is not waited for by the shell; the test waits for its record.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(record));
  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> argv;
  for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
  auto exe = os::current_exe();
  ASSERT_TRUE(exe) << exe.error();
  // The child gets the full path of this program and the address, and no other argument.
  EXPECT_EQ(argv, (std::vector<std::string>{*exe, "https://" + host + "/app/tolvane?x=1&y=%3C2%3E#f"}));
  // The window belongs to the new process, so this one still has just its main window.
  EXPECT_EQ(h_->backend().created().size(), 1u);
}

}  // namespace
