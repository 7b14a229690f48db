// The shared sign-in of the running shell against a sign-in server on
// https://127.0.0.1 (port 443): the start-up sign-in with and without a
// stored record, and the watch that reacts to a sign-out everywhere by
// another process or by the page, but not to the page's own forget_here.
//
// The start address is on a panel server of its own port; the sign-in
// server also serves the compiled-in panel address, where the hand-off and
// forget_here lead.
#include "e2e_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace e2e {
namespace {

const std::string PANEL_PATH = "/app/tolvane";
const std::string PANEL_QUERY = "?standalone=1&sv=1.0.0.10";
const std::string PANEL_URL = "https://127.0.0.1/app/tolvane?standalone=1&sv=1.0.0.10";

const std::string WATCH_LINE =
    "[moxel-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

const std::string REFRESH_TOKEN = "rt-start-0123456789abcdef";
const std::string ROTATED_TOKEN = "rt-rotated-0123456789abcdef";
const std::string ACCESS_TOKEN = "acc-e2e-0123456789";
const std::string TICKET = "tk+/=0123456789abcdef";  // needs encoding

std::string record(const std::string& refresh_token) {
  return R"({"v":1,"user_id":"u-7","refresh_token":")" + refresh_token + R"(","updated_at":1700000000000})";
}

// Every load reports where it is, what the init script says the start
// address is, and the cookies the page sees.
const std::string REPORT_LOADED =
    "report('loaded', {href: location.href, panel: window.__MX_PANEL_URL, cookie: document.cookie})";
const std::string LOADED_JS = REPORT_LOADED + ";";

void json_reply(httplib::Response& res, const Json& body) { res.set_content(body.dump(), "application/json"); }

class SharedSignin : public ::testing::Test {
 protected:
  void SetUp() override {
    signin_ = PanelServer::exclusive(443, 90s);
    ASSERT_TRUE(signin_->ok()) << "port 443 stayed taken";
    ASSERT_TRUE(panel_.ok());
    signin_->page(PANEL_PATH, page_with(LOADED_JS));
    signin_->handle("/api/auth/logout", [](const httplib::Request&, httplib::Response& res) { json_reply(res, {}); });
  }

  std::string start_address() const { return panel_.url(PANEL_PATH + PANEL_QUERY); }
  static std::map<std::string, std::string> env() { return {{"MOXEL_SHARED_SIGNIN", "1"}, {"LANG", "en_US.UTF-8"}}; }

  // The server answers the refresh and the ticket request as a signed-in
  // session would; the hand-off sets the session cookie and goes on to `next`.
  void serve_a_signed_in_session() {
    signin_->handle("/api/auth/refresh", [](const httplib::Request&, httplib::Response& res) {
      json_reply(res, {{"token", ACCESS_TOKEN}, {"refreshToken", ROTATED_TOKEN}});
    });
    signin_->handle("/api/sso/ticket",
                    [](const httplib::Request&, httplib::Response& res) { json_reply(res, {{"ticket", TICKET}}); });
    signin_->handle("/api/sso/session", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        handoff_targets_.push_back(req.target);
      }
      res.set_header("Set-Cookie", "mxsid=s1; Path=/; Secure; SameSite=Lax");
      res.set_redirect(req.get_param_value("next"));
    });
  }

  std::vector<std::string> handoff_targets() {
    std::lock_guard lock(m_);
    return handoff_targets_;
  }

  std::vector<Seen> requests_for(const PanelServer& server, const std::string& path) const {
    std::vector<Seen> out;
    for (const Seen& s : server.seen()) {
      if (s.path == path) out.push_back(s);
    }
    return out;
  }

  std::size_t reports_from(const PanelServer& server, const std::string& href) const {
    std::size_t n = 0;
    for (const Json& r : server.reports()) n += r.value("kind", "") == "loaded" && r.value("href", "") == href;
    return n;
  }

  CleanSigninVault vault_;
  std::mutex m_;
  std::vector<std::string> handoff_targets_;
  std::unique_ptr<PanelServer> signin_;
  PanelServer panel_;
};

TEST_F(SharedSignin, WithoutARecordTheStartAddressOpens) {
  panel_.page(PANEL_PATH, page_with(LOADED_JS));
  Shell shell({start_address()}, env());
  ASSERT_TRUE(shell.wait_line("[moxel-signin] start: own sign-in (no-record)", 30s));
  auto loaded = panel_.wait_report_kind("loaded", 30s);
  ASSERT_TRUE(loaded) << "the main window did not open the start address";
  EXPECT_EQ((*loaded)["href"], start_address());
  EXPECT_EQ((*loaded)["panel"], start_address());
  EXPECT_TRUE(requests_for(*signin_, "/api/auth/refresh").empty());
  EXPECT_TRUE(requests_for(*signin_, "/api/sso/session").empty());
}

TEST_F(SharedSignin, AStoredSessionOpensThroughATicketHandOff) {
  ASSERT_TRUE(signin_vault_store(record(REFRESH_TOKEN)));
  serve_a_signed_in_session();

  Shell shell({start_address()}, env());
  ASSERT_TRUE(shell.wait_line("[moxel-signin] start: shared session → ticket hand-off", 30s));
  auto loaded = signin_->wait_report_kind("loaded", 30s);
  ASSERT_TRUE(loaded) << "the hand-off did not lead to the panel";

  // The first navigation is the hand-off, with the start address's path.
  ASSERT_EQ(handoff_targets().size(), 1u);
  EXPECT_EQ(handoff_targets()[0],
            "/api/sso/session?ticket=tk%2B%2F%3D0123456789abcdef&next=%2Fapp%2Ftolvane%3Fstandalone%3D1%26sv%3D1.0.0.10");
  EXPECT_TRUE(panel_.seen().empty()) << "the start address was opened besides the hand-off";
  // The page is where the hand-off led; the init script keeps the start address.
  EXPECT_EQ((*loaded)["href"], PANEL_URL);
  EXPECT_EQ((*loaded)["panel"], start_address());

  // What the server was asked, in order.
  std::vector<std::string> order;
  for (const Seen& s : signin_->seen()) {
    if (s.path != "/report") order.push_back(s.method + " " + s.path);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"POST /api/auth/refresh", "POST /api/sso/ticket",
                                             "GET /api/sso/session", "GET /app/tolvane"}));
  auto refresh = requests_for(*signin_, "/api/auth/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].body, R"({"refreshToken":")" + REFRESH_TOKEN + R"("})");
  auto ticket = requests_for(*signin_, "/api/sso/ticket");
  ASSERT_EQ(ticket.size(), 1u);
  EXPECT_EQ(ticket[0].header("authorization"), "Bearer " + ACCESS_TOKEN);
  EXPECT_EQ(ticket[0].body, R"({"panel":"tesk-desktop"})");

  // The rotated refresh token is what the vault holds now.
  auto stored = signin_vault_read();
  ASSERT_TRUE(stored);
  Json kept = Json::parse(*stored, nullptr, false);
  EXPECT_EQ(kept.value("refresh_token", ""), ROTATED_TOKEN) << *stored;
  EXPECT_EQ(kept.value("user_id", ""), "u-7");
  EXPECT_FALSE(std::filesystem::exists(shell.home() / "signin/device.lock"));
}

TEST_F(SharedSignin, ARefusalDeletesTheRecordAnythingElseKeepsIt) {
  struct Case {
    std::string name;
    int refresh_status, ticket_status;
    std::string outcome;
    bool record_kept;
  };
  const std::vector<Case> cases = {
      {"refresh 401", 401, 200, "refused", false},
      {"ticket 403", 200, 403, "refused", false},
      {"refresh 500", 500, 200, "offline", true},
  };
  panel_.page(PANEL_PATH, page_with(LOADED_JS));
  std::size_t loads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signin_vault_clear();
    ASSERT_TRUE(signin_vault_store(record(REFRESH_TOKEN)));
    serve_a_signed_in_session();
    auto answer = [](int status, Json body) {
      return [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        json_reply(res, body);
      };
    };
    signin_->handle("/api/auth/refresh",
                    answer(c.refresh_status, {{"token", ACCESS_TOKEN}, {"refreshToken", ROTATED_TOKEN}}));
    signin_->handle("/api/sso/ticket", answer(c.ticket_status, {{"ticket", TICKET}}));

    Shell shell({start_address()}, env());
    ASSERT_TRUE(shell.wait_line("[moxel-signin] start: own sign-in (" + c.outcome + ")", 30s));
    ASSERT_TRUE(eventually([&] { return reports_from(panel_, start_address()) > loads; }, 30s))
        << "the main window did not open the start address";
    loads = reports_from(panel_, start_address());
    EXPECT_EQ(signin_vault_read().has_value(), c.record_kept);
    EXPECT_TRUE(handoff_targets().empty());
  }
}

TEST_F(SharedSignin, ASignOutElsewhereClearsTheCookiesAndReopensTheStartAddress) {
  ASSERT_TRUE(signin_vault_store(record(REFRESH_TOKEN)));
  serve_a_signed_in_session();
  panel_.page(PANEL_PATH, page_with(LOADED_JS));

  const auto started = Clock::now();
  Shell shell({start_address()}, env());
  auto loaded = signin_->wait_report_kind("loaded", 30s);
  ASSERT_TRUE(loaded) << shell.stderr_text();
  // The hand-off's cookie is kept and sent.
  EXPECT_EQ((*loaded)["cookie"], "mxsid=s1");
  auto first = requests_for(*signin_, PANEL_PATH);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("cookie"), "mxsid=s1");

  // Another app signs out everywhere 10 s after start.
  std::this_thread::sleep_until(started + 10s);
  ModeRun signout = run_shell_mode({"--moxel-signout"}, {{"HOME", shell.home().path()},
                                                         {"MOXEL_SIGNIN_DIR", shell.home() / "signin"},
                                                         {"MOXEL_SHARED_SIGNIN", "1"}});
  const auto signed_out = Clock::now();
  ASSERT_EQ(signout.exit_status, 0) << signout.err;
  EXPECT_EQ(signout.out, "shared sign-in: signed out (record removed)\n");
  auto logout = requests_for(*signin_, "/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, R"({"everywhere":true,"refreshToken":")" + ROTATED_TOKEN + R"("})");

  // The watch ticks every 1.5 s.
  ASSERT_TRUE(shell.wait_line(WATCH_LINE, 3s)) << "no reaction to the sign-out";
  const auto reacted = Clock::now() - signed_out;
  EXPECT_LE(reacted, 2500ms);

  // The start address again, not the hand-off, and without the cookie.
  auto reloaded = panel_.wait_report_kind("loaded", 15s);
  ASSERT_TRUE(reloaded) << "the main window did not open the start address again";
  EXPECT_EQ((*reloaded)["href"], start_address());
  EXPECT_EQ((*reloaded)["panel"], start_address());
  EXPECT_EQ(reloaded->value("cookie", "?"), "");
  auto again = requests_for(panel_, PANEL_PATH);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].header("cookie"), "") << "the cookies outlived the sign-out";
  EXPECT_EQ(handoff_targets().size(), 1u);

  // Once per sign-out: later ticks see nothing new.
  std::this_thread::sleep_for(3200ms);
  EXPECT_EQ(shell.count_lines(WATCH_LINE), 1u);
  EXPECT_EQ(requests_for(panel_, PANEL_PATH).size(), 1u);
}

// The start page sets a cookie and calls `command` at its first load, once
// it has reported.
void serve_start_page_calling(PanelServer& panel, const std::string& command) {
  auto served = std::make_shared<std::atomic<int>>(0);
  const std::string first = page_with(REPORT_LOADED + ".then(function () { return call('" + command + "'); });");
  const std::string later = page_with(LOADED_JS);
  panel.handle(PANEL_PATH, [served, first, later](const httplib::Request&, httplib::Response& res) {
    if ((*served)++ == 0) {
      res.set_header("Set-Cookie", "mxsid=p1; Path=/; Secure; SameSite=Lax");
      res.set_content(first, "text/html; charset=utf-8");
    } else {
      res.set_content(later, "text/html; charset=utf-8");
    }
  });
}

TEST_F(SharedSignin, ForgetHereIsNoNewsToItsOwnWatch) {
  // A record the start-up leaves alone: the server does not answer the refresh.
  ASSERT_TRUE(signin_vault_store(record(REFRESH_TOKEN)));
  serve_start_page_calling(panel_, "moxel_signin_forget_here");

  Shell shell({start_address()}, env());
  ASSERT_TRUE(shell.wait_line("[moxel-signin] start: own sign-in (offline)", 30s));
  auto loaded = panel_.wait_report_kind("loaded", 30s);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["cookie"], "mxsid=p1");

  ASSERT_TRUE(shell.wait_line("[moxel-signin] forget: record removed", 30s)) << "forget_here did not run";
  ASSERT_TRUE(shell.wait_line("[moxel-signin] forget: this app clears its cookies now", 5s));
  const auto lines = shell.stderr_lines();
  auto at = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  };
  EXPECT_LT(at("forget: record removed"), at("forget: this app clears its cookies now"));
  EXPECT_EQ(signin_vault_read(), std::nullopt);
  auto logout = requests_for(*signin_, "/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, R"({"everywhere":true,"refreshToken":")" + REFRESH_TOKEN + R"("})");

  // The page goes to the compiled-in panel address, without the cookie.
  auto panel = signin_->wait_report_kind("loaded", 15s);
  ASSERT_TRUE(panel) << "the page did not go to the panel address";
  EXPECT_EQ((*panel)["href"], PANEL_URL);
  EXPECT_EQ((*panel)["panel"], start_address());
  auto there = requests_for(*signin_, PANEL_PATH);
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].query, "standalone=1&sv=1.0.0.10");
  EXPECT_EQ(there[0].header("cookie"), "") << "the cookies outlived forget_here";

  // Two watch ticks later: the app's own sign-out was no news to it.
  EXPECT_FALSE(shell.wait_line(WATCH_LINE, 3s));
  EXPECT_EQ(requests_for(panel_, PANEL_PATH).size(), 1u);
}

TEST_F(SharedSignin, ForgetIsNewsToItsOwnWatch) {
  serve_start_page_calling(panel_, "moxel_signin_forget");

  Shell shell({start_address()}, env());
  ASSERT_TRUE(shell.wait_line("[moxel-signin] start: own sign-in (no-record)", 30s));
  auto loaded = panel_.wait_report_kind("loaded", 30s);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["cookie"], "mxsid=p1");

  ASSERT_TRUE(shell.wait_line("[moxel-signin] forget: no record", 30s)) << "forget did not run";
  const auto forgot = Clock::now();
  ASSERT_TRUE(shell.wait_line(WATCH_LINE, 3s)) << "the watch missed the page's sign-out";
  EXPECT_LE(Clock::now() - forgot, 2500ms);
  EXPECT_EQ(shell.count_lines("forget: this app clears its cookies now"), 0u);

  // The watch opens the start address again, without the cookie.
  ASSERT_TRUE(panel_.wait_request(PANEL_PATH, 15s, 2)) << "the start address was not opened again";
  auto reloads = requests_for(panel_, PANEL_PATH);
  EXPECT_EQ(reloads[1].header("cookie"), "") << "the cookies outlived the sign-out";
  EXPECT_TRUE(eventually([&] { return reports_from(panel_, start_address()) == 2; }, 15s));
}

// A sign-in folder of the test's own, made before the shell starts.
std::string make_signin_dir(const TempDir& base, mode_t mode) {
  const std::string dir = base / "signin";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), mode);
  return dir;
}

// Replaces the marker whole with the current time.
void raise_marker(const std::string& dir) {
  const std::string fresh = dir + "/marker.tmp";
  std::ofstream(fresh) << std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count()
                       << "\n";
  std::filesystem::rename(fresh, dir + "/signed-out-at");
}

TEST_F(SharedSignin, ANamedPipeAsTheMarkerStopsNeitherTheStartNorTheWatch) {
  TempDir base;
  const std::string dir = make_signin_dir(base, 0700);
  ASSERT_EQ(::mkfifo((dir + "/signed-out-at").c_str(), 0600), 0);
  panel_.page(PANEL_PATH, page_with(LOADED_JS));
  auto vars = env();
  vars["MOXEL_SIGNIN_DIR"] = dir;

  Shell shell({start_address()}, vars);
  ASSERT_TRUE(shell.wait_line("[moxel-signin] start: own sign-in (no-record)", 30s)) << "the start waits on the pipe";
  auto loaded = panel_.wait_report_kind("loaded", 30s);
  ASSERT_TRUE(loaded) << "the main window did not open the start address";
  EXPECT_EQ((*loaded)["href"], start_address());

  // Ticks pass over the pipe (one every 1.5 s) and go on: a marker that
  // then replaces it is acted on.
  std::this_thread::sleep_for(2s);
  raise_marker(dir);
  EXPECT_TRUE(shell.wait_line(WATCH_LINE, 5s)) << "the watch is stuck on the pipe";
}

TEST_F(SharedSignin, AFolderOthersCanWriteIsNotUsed) {
  // Planted beforehand by another user in a shared temporary folder, with a
  // marker in it: neither the record nor the marker is acted on.
  TempDir base;
  const std::string dir = make_signin_dir(base, 01777);
  ASSERT_TRUE(signin_vault_store(record(REFRESH_TOKEN)));
  serve_a_signed_in_session();
  panel_.page(PANEL_PATH, page_with(LOADED_JS));
  auto vars = env();
  vars["MOXEL_SIGNIN_DIR"] = dir;

  Shell shell({start_address()}, vars);
  ASSERT_TRUE(shell.wait_line("[moxel-signin] start: own sign-in (busy)", 30s)) << shell.stderr_text();
  EXPECT_EQ(shell.count_lines("[moxel-signin] sign-in folder not used: " + dir + " can be written by other users"), 1u);
  auto loaded = panel_.wait_report_kind("loaded", 30s);
  ASSERT_TRUE(loaded) << "the main window did not open the start address";
  EXPECT_EQ((*loaded)["href"], start_address());
  EXPECT_TRUE(requests_for(*signin_, "/api/auth/refresh").empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "/device.lock"));

  // Whoever can write there raises the marker: the page is left alone.
  raise_marker(dir);
  std::this_thread::sleep_for(3200ms);
  EXPECT_EQ(shell.count_lines(WATCH_LINE), 0u);
  EXPECT_EQ(requests_for(panel_, PANEL_PATH).size(), 1u);
}

}  // namespace
}  // namespace e2e
