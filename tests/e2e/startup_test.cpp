// The main road under a real display: splash first, the hidden main window
// on the panel address, the ready handshake that reveals it, the gate, the
// time limit, and who may call what.
#include <future>

#include "e2e_support.h"

namespace e2e {
namespace {

const std::string PANEL_PATH = "/app/tolvane";
const std::string PANEL_QUERY = "?standalone=1&sv=1.0.0.10";

std::optional<XWindow> find_window(const std::string& name, int width, int height) {
  for (const XWindow& w : x_windows()) {
    if (w.name == name && w.width == width && w.height == height) return w;
  }
  return std::nullopt;
}

// The main window: named like the splash but far larger.
std::optional<XWindow> find_main(const std::string& name) {
  for (const XWindow& w : x_windows()) {
    if (w.name == name && w.width > 1000 && w.viewable) return w;
  }
  return std::nullopt;
}

bool splash_viewable(const std::string& name) {
  auto w = find_window(name, 640, 400);
  return w && w->viewable;
}

TEST(Startup, SplashFirstThenThePanelRevealedWhenItReportsReady) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  server.page(PANEL_PATH, page_with("report('loaded', {href: location.href});"));

  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(shell.started());

  ASSERT_TRUE(eventually([] { return splash_viewable("Tolvane"); }, 20s)) << "no splash window";
  EXPECT_FALSE(find_main("Tolvane")) << "the main window was mapped before the page was ready";

  auto loaded = server.wait_report_kind("loaded", 20s);
  ASSERT_TRUE(loaded) << "the panel page never loaded in the hidden main window";
  EXPECT_EQ((*loaded)["href"], server.url(PANEL_PATH + PANEL_QUERY));

  auto line = shell.wait_line("splash: closed after", 20s);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("(page ready)"), std::string::npos) << *line;
  long ms = std::stol(line->substr(line->find("after ") + 6));
  EXPECT_GE(ms, 1500);

  EXPECT_TRUE(eventually([] { return find_main("Tolvane").has_value(); }, 10s)) << "main window not shown";
  EXPECT_TRUE(eventually([] { return !splash_viewable("Tolvane"); }, 10s)) << "splash still open";
  EXPECT_TRUE(screenshot(artifacts_dir() + "/startup-panel.png"));
}

// The start address as given on the command line in another spelling (the
// scheme in capitals, a leading blank): the panel loads at the address as
// parsed, and the ready handshake reveals it.
TEST(Startup, AStartAddressInAnotherSpellingOpensThePanelAtItsParsedAddress) {
  for (const std::string& spelling : {std::string("HTTPS://"), std::string(" https://")}) {
    SCOPED_TRACE(spelling);
    PanelServer server;
    ASSERT_TRUE(server.ok());
    server.page(PANEL_PATH, page_with("report('loaded', {href: location.href});"));
    const std::string given = spelling + "127.0.0.1:" + std::to_string(server.port()) + PANEL_PATH + PANEL_QUERY;
    Shell shell({given}, {{"LANG", "en_US.UTF-8"}});
    auto loaded = server.wait_report_kind("loaded", 20s);
    ASSERT_TRUE(loaded) << "the panel never loaded";
    EXPECT_EQ((*loaded)["href"], server.url(PANEL_PATH + PANEL_QUERY));
    auto line = shell.wait_line("splash: closed after", 20s);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("(page ready)"), std::string::npos) << *line;
  }
}

// A document of the panel's own address that its server sandboxed (as sites
// serve uploads and previews) has an opaque origin: it is not the own page
// and gets no command at all.
TEST(Startup, APanelDocumentItsServerSandboxedGetsNoCommand) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  const std::string html = page_with(R"JS(
    Promise.all([call('moxel_app_ready'), call('moxel_signin_state'), call('tts_available')]).then(function (r) {
      report('sandboxed', {origin: String(self.origin), ready: r[0], state: r[1], tts: r[2]});
    });
  )JS", "<meta name=moxel-splash content=manual>");
  server.handle(PANEL_PATH, [html](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", "sandbox allow-scripts");
    res.set_content(html, "text/html; charset=utf-8");
  });

  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "en_US.UTF-8"}});
  auto r = server.wait_report_kind("sandboxed", 20s);
  ASSERT_TRUE(r) << shell.stderr_text();
  EXPECT_EQ((*r)["origin"], "null");
  EXPECT_EQ((*r)["ready"]["error"], "Command moxel_app_ready not allowed by ACL") << r->dump();
  EXPECT_EQ((*r)["state"]["error"], "Command moxel_signin_state not allowed by ACL");
  EXPECT_EQ((*r)["tts"]["error"], "Command tts_available not allowed by ACL");
}

TEST(Startup, TheSplashPagePaintsWhileThePanelLoads) {
  // The panel holds its ready report until the test has seen the splash.
  PanelServer server;
  ASSERT_TRUE(server.ok());
  std::promise<void> seen;
  std::shared_future<void> seen_future = seen.get_future().share();
  server.handle("/go", [seen_future](const httplib::Request&, httplib::Response& res) {
    seen_future.wait_for(30s);
    res.set_content("{}", "application/json");
  });
  server.page(PANEL_PATH, page_with(R"JS(
    fetch('/go').then(function () { return window.__FRAME_INTERNALS__.invoke('moxel_app_ready', {}); });
  )JS", "<meta name=moxel-splash content=manual>"));

  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(eventually([] { return splash_viewable("Tolvane"); }, 20s)) << "no splash window";
  // The splash is 640 x 400, centred on the 1920 x 1080 screen; its page's
  // background is the teal gradient.
  const std::string shot = artifacts_dir() + "/startup-splash.png";
  bool teal = eventually([&] {
    if (!screenshot(shot)) return false;
    auto corner = pixel(shot, 660, 360);
    return corner && (*corner)[0] < 40 && (*corner)[1] > 110 && (*corner)[2] > 110;
  }, 15s);
  EXPECT_TRUE(teal) << "the splash page did not paint: " << shot;
  std::this_thread::sleep_for(1s);  // the mark and the texts fade in over 0.65 s
  EXPECT_TRUE(screenshot(shot));
  EXPECT_FALSE(find_main("Tolvane")) << "the main window was mapped before the page was ready";
  seen.set_value();

  auto line = shell.wait_line("splash: closed after", 20s);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("(page ready)"), std::string::npos) << *line;
}

TEST(Startup, AManualPageThatNeverReportsIsRevealedAfterThirtySeconds) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  server.page(PANEL_PATH, page_with("report('loaded');", "<meta name=moxel-splash content=manual>"));

  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(server.wait_report_kind("loaded", 20s));
  ASSERT_FALSE(shell.wait_line("splash: closed after", 25s)) << "revealed before the time limit";
  auto line = shell.wait_line("splash: closed after", 15s);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("(timeout)"), std::string::npos) << *line;
  EXPECT_TRUE(eventually([] { return find_main("Tolvane").has_value(); }, 10s));
}

TEST(Startup, GateShowRevealsTheMainWindowWhileTheSplashStays) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  server.page(PANEL_PATH, page_with(R"JS(
    call('moxel_gate_show').then(function (r) { report('gate', r); });
  )JS", "<meta name=moxel-splash content=manual>"));

  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "en_US.UTF-8"}});
  auto gate = server.wait_report_kind("gate", 20s);
  ASSERT_TRUE(gate);
  EXPECT_EQ((*gate)["ok"], true) << gate->dump();
  EXPECT_TRUE(eventually([] { return find_main("Tolvane").has_value(); }, 10s)) << "gate did not show the window";
  EXPECT_TRUE(splash_viewable("Tolvane")) << "the gate closed the splash";
  EXPECT_FALSE(shell.wait_line("splash: closed after", 1s));
}

TEST(Startup, OpenedWindowsCallOnlyWhenTheirLabelIsGranted) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  // The panel opens two windows; each reports what its own calls answered.
  server.page(PANEL_PATH, page_with(R"JS(
    var base = location.origin;
    call('moxel_open_window', {url: base + '/child?w=battle', label: 'moxel-battle-1'}).then(function (r) {
      report('open-battle', r);
      return call('moxel_open_window', {url: base + '/child?w=game', label: '!!!'});
    }).then(function (r) { report('open-game', r); });
  )JS"));
  server.page("/child", page_with(R"JS(
    var w = new URLSearchParams(location.search).get('w');
    Promise.all([call('moxel_app_ready'), call('tts_available')]).then(function (r) {
      report('child-' + w, {ready: r[0], tts: r[1]});
    });
  )JS"));

  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "en_US.UTF-8"}});
  auto battle = server.wait_report_kind("child-battle", 30s);
  ASSERT_TRUE(battle) << shell.stderr_text();
  EXPECT_EQ((*battle)["ready"]["error"], "ready: not the application's own page");
  EXPECT_EQ((*battle)["tts"]["ok"], true);

  auto game = server.wait_report_kind("child-game", 30s);
  ASSERT_TRUE(game);
  EXPECT_EQ((*game)["ready"]["error"], "Command moxel_app_ready not allowed by ACL");
  EXPECT_EQ((*game)["tts"]["error"], "Command tts_available not allowed by ACL");
}

TEST(Startup, PersianTitlesUnderAPersianLocale) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  server.page(PANEL_PATH, page_with("report('loaded');"));
  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}});
  ASSERT_TRUE(eventually([] { return splash_viewable("تولوان"); }, 20s));
  ASSERT_TRUE(shell.wait_line("splash: closed after", 20s));
  EXPECT_TRUE(eventually([] { return find_main("تولوان").has_value(); }, 10s));
}

}  // namespace
}  // namespace e2e
