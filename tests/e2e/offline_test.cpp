// The offline page under a real display: a panel server that is down at
// start, a connection lost later, and a load cancelled by the page itself.
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "e2e_support.h"
#include "test_support/net.h"

namespace e2e {
namespace {

const std::string PANEL_PATH = "/app/tolvane";
const std::string PANEL_QUERY = "?standalone=1&sv=1.0.0.10";

// The offline page's own colours: the background and the retry button.
const char* OFFLINE_BACKGROUND = "#0b1220";
const char* RETRY_BUTTON = "#2f8f5b";

using test_support::ClosedPort;

std::string address_on(int port, const std::string& path_and_query) {
  return "https://127.0.0.1:" + std::to_string(port) + path_and_query;
}

// The share of the screen's pixels that have `colour` (0 to 1).
double colour_share(const std::string& png, const std::string& colour) {
  std::string out = run_text("convert '" + png + "' -alpha off -fill black -opaque white -fuzz 2% -fill white -opaque '" +
                             colour + "' -fill black +opaque white -format '%[fx:mean]' info: 2>/dev/null");
  return out.empty() ? -1 : std::stod(out);
}

// A screenshot saved as `name`; how much of it the offline page covers.
struct Shot {
  double background = -1, button = -1;
};
Shot take_shot(const std::string& name) {
  std::string path = artifacts_dir() + "/" + name;
  if (!screenshot(path)) return {};
  return {colour_share(path, OFFLINE_BACKGROUND), colour_share(path, RETRY_BUTTON)};
}

// The maximized main window covers most of the screen; the button is small
// but there.
bool shows_offline_page(const Shot& s) { return s.background > 0.6 && s.button > 0.001; }

bool main_window_viewable(const std::string& name) {
  for (const XWindow& w : x_windows()) {
    if (w.name == name && w.width > 1000 && w.viewable) return true;
  }
  return false;
}

// Holds slow answers back until the test is done with them.
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    cv.wait_for(lock, limit, [&] { return open; });
  }
};
struct ReleaseAtEnd {
  std::shared_ptr<Hold> hold;
  ~ReleaseAtEnd() { hold->release(); }
};

TEST(Offline, ServerDownAtStartShowsTheOfflinePageThenItRetriesTheExactStartAddress) {
  ClosedPort closed;
  const int port = closed.port();
  ASSERT_GT(port, 1024);
  const std::string start = address_on(port, PANEL_PATH + PANEL_QUERY);

  Shell shell({start}, {{"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(shell.started());

  // Nothing reports ready from the offline page: the watchdog reveals it.
  auto line = shell.wait_line("splash: closed after", 45s);
  ASSERT_TRUE(line) << "the main window was never revealed";
  EXPECT_NE(line->find("(timeout)"), std::string::npos) << *line;
  ASSERT_TRUE(eventually([] { return main_window_viewable("Tolvane"); }, 10s));
  Shot offline;
  EXPECT_TRUE(eventually([&] { return shows_offline_page(offline = take_shot("offline-server-down.png")); }, 10s))
      << "background share " << offline.background << ", button share " << offline.button;

  // The server comes up on that port; the page's next retry reaches it.
  std::mutex m;
  std::vector<std::string> targets;
  closed.release();
  PanelServer server(port);
  ASSERT_TRUE(server.ok());
  server.handle(PANEL_PATH, [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(m);
      targets.push_back(req.target);
    }
    res.set_content(page_with("report('loaded', {href: location.href});"), "text/html; charset=utf-8");
  });
  const auto up = Clock::now();
  auto loaded = server.wait_report_kind("loaded", 15s);
  ASSERT_TRUE(loaded) << "the offline page did not come back to the start address";
  EXPECT_LE(Clock::now() - up, 12s);
  EXPECT_EQ((*loaded)["href"], start);
  {
    std::lock_guard lock(m);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], PANEL_PATH + PANEL_QUERY);
  }
  Shot back;
  EXPECT_TRUE(eventually([&] { return (back = take_shot("offline-server-back.png")).background < 0.05; }, 10s))
      << "the window still shows the offline page: background share " << back.background;
}

TEST(Offline, ALostConnectionLaterShowsTheOfflinePageWhichReturnsToTheStartAddress) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  ClosedPort closed;
  const int dead = closed.port();
  ASSERT_GT(dead, 1024);
  // The panel shows, then follows a link to a server that is gone.
  server.page(PANEL_PATH, page_with(
      "report('loaded', {href: location.href});"
      "setTimeout(function () { location.href = " + Json(address_on(dead, "/elsewhere")).dump() + "; }, 1500);"));
  const std::string start = server.url(PANEL_PATH + PANEL_QUERY);

  Shell shell({start}, {{"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(server.wait_report_kind("loaded", 20s));
  ASSERT_TRUE(shell.wait_line("splash: closed after", 20s));
  ASSERT_TRUE(eventually([] { return main_window_viewable("Tolvane"); }, 10s));

  Shot offline;
  ASSERT_TRUE(eventually([&] { return shows_offline_page(offline = take_shot("offline-connection-lost.png")); }, 10s))
      << "background share " << offline.background << ", button share " << offline.button;
  const auto shown = Clock::now();

  // Ten seconds on, the page goes back to the start address (not to the
  // address that failed).
  ASSERT_TRUE(server.wait_request(PANEL_PATH, 15s, 2)) << "no retry of the start address";
  EXPECT_GE(Clock::now() - shown, 6s) << "the retry came too early";
  EXPECT_TRUE(eventually([&] { return server.reports().size() == 2; }, 10s));
  for (const Json& r : server.reports()) EXPECT_EQ(r["href"], start) << r.dump();
}

TEST(Offline, ALoadCancelledByTheNextNavigationLeavesTheWebViewAlone) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  auto hold = std::make_shared<Hold>();
  ReleaseAtEnd release{hold};
  // The link's answer is held back; meanwhile the page navigates again,
  // which cancels the first load.
  server.handle("/slow", [hold](const httplib::Request&, httplib::Response& res) {
    hold->wait(20s);
    res.set_content(page_with("report('slow');"), "text/html; charset=utf-8");
  });
  server.page(PANEL_PATH, page_with(R"JS(
    report('loaded');
    setTimeout(function () {
      location.href = '/slow';
      setTimeout(function () { location.href = '/second'; }, 1000);
    }, 300);
  )JS"));
  server.page("/second", page_with(R"JS(
    report('second', {href: location.href});
    setTimeout(function () { report('still', {href: location.href}); }, 2000);
  )JS"));

  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(server.wait_report_kind("loaded", 20s));
  ASSERT_TRUE(server.wait_request("/slow", 10s)) << "the first navigation never started";
  auto second = server.wait_report_kind("second", 10s);
  ASSERT_TRUE(second) << "the second navigation did not land";
  EXPECT_EQ((*second)["href"], server.url("/second"));
  auto still = server.wait_report_kind("still", 10s);
  ASSERT_TRUE(still) << "the page was replaced after it loaded";
  EXPECT_EQ((*still)["href"], server.url("/second"));

  ASSERT_TRUE(shell.wait_line("splash: closed after", 10s));
  ASSERT_TRUE(eventually([] { return main_window_viewable("Tolvane"); }, 10s));
  Shot shot = take_shot("offline-cancelled-load.png");
  EXPECT_LT(shot.background, 0.05) << "the offline page is showing";
}

TEST(Offline, ADownloadOrAResponseTheWebViewDoesNotShowKeepsThePanel) {
  PanelServer server;
  ASSERT_TRUE(server.ok());
  server.handle("/report.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"report.zip\"");
    res.set_content(std::string(2048, 'z'), "application/zip");
  });
  server.handle("/raw", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2048, '\x7f'), "application/octet-stream");
  });
  server.page(PANEL_PATH, page_with(R"JS(
    var mark = Math.random();
    window.__mark = mark;
    report('loaded');
    setTimeout(function () { location.href = '/report.zip'; }, 300);
    setTimeout(function () { location.href = '/raw'; }, 1500);
    setTimeout(function () { report('still', {href: location.href, same: window.__mark === mark}); }, 4000);
  )JS"));
  const std::string start = server.url(PANEL_PATH + PANEL_QUERY);

  Shell shell({start}, {{"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(server.wait_report_kind("loaded", 20s));
  ASSERT_TRUE(server.wait_request("/report.zip", 10s));
  ASSERT_TRUE(server.wait_request("/raw", 10s));
  auto still = server.wait_report_kind("still", 15s);
  ASSERT_TRUE(still) << "the panel was replaced";
  EXPECT_EQ((*still)["href"], start);
  EXPECT_EQ((*still)["same"], true);
  EXPECT_EQ(server.reports().size(), 2u) << "the panel was loaded again";

  ASSERT_TRUE(shell.wait_line("splash: closed after", 10s));
  ASSERT_TRUE(eventually([] { return main_window_viewable("Tolvane"); }, 10s));
  Shot shot = take_shot("offline-download-kept.png");
  EXPECT_LT(shot.background, 0.05) << "the offline page is showing";
}

}  // namespace
}  // namespace e2e
