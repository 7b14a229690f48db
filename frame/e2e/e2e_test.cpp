// End to end on the real backend: the test app under a display of its own,
// its pages served over HTTPS on 127.0.0.1 and from its local page table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "frame/script.h"
#include "harness.h"
#include "test_support/net.h"

namespace e2e {
namespace {

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<Display>(dir_);
    ASSERT_TRUE(display_->ok()) << "Xvfb and openbox did not start";
    cert_ = make_certificate(dir_, "server");
    server_ = std::make_unique<PageServer>(cert_, FRAME_E2E_PAGES);
    ASSERT_TRUE(server_->ok()) << "the HTTPS test server did not start";
  }

  // Starts the app with its windows (JSON settings); the pages learn where
  // to report from the first init script.
  std::unique_ptr<AppProcess> start(const std::vector<Json>& windows,
                                    std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--cert", cert_.cert_file, "--init",
                                  "window.__E2E = {report: " + frame::quote_js_string(server_->origin()) +
                                      ", other: " + frame::quote_js_string(server_->other_origin()) + "};"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto& w : windows) {
      args.push_back("--window");
      args.push_back(w.dump());
    }
    std::string home = dir_.file("home");
    std::string runtime = dir_.file("runtime");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto app = std::make_unique<AppProcess>(
        FRAME_E2E_APP, args,
        std::map<std::string, std::string>{{"DISPLAY", display_->name()},
                                           {"HOME", home},
                                           {"XDG_DATA_HOME", home + "/data"},
                                           {"XDG_CACHE_HOME", home + "/cache"},
                                           {"XDG_CONFIG_HOME", home + "/config"},
                                           {"XDG_RUNTIME_DIR", runtime},
                                           {"NO_AT_BRIDGE", "1"},
                                           {"no_proxy", "127.0.0.1,localhost"}});
    EXPECT_TRUE(app->wait_line("ready", 20s)) << "the app did not start";
    return app;
  }

  std::string page(const std::string& name) const { return server_->origin() + "/" + name; }

  Json report(const std::string& name, std::chrono::milliseconds timeout = 20s) {
    auto r = server_->wait_report(name, timeout);
    EXPECT_TRUE(r.has_value()) << "no report " << name;
    return r.value_or(Json());
  }

  TempDir dir_;
  std::unique_ptr<Display> display_;
  Certificate cert_;
  std::unique_ptr<PageServer> server_;
};

// An answer as the test pages record it: {ok, value} or {ok: false, error}.
struct Expect {
  const char* field;
  bool ok;
  Json value;         // ok: the answer; else the error text
  bool prefix = false;  // the error text only begins so
};

void check(const Json& r, const std::vector<Expect>& table) {
  for (const auto& e : table) {
    SCOPED_TRACE(e.field);
    ASSERT_TRUE(r.contains(e.field)) << r.dump();
    const Json& got = r[e.field];
    ASSERT_EQ(got.value("ok", !e.ok), e.ok) << got.dump();
    if (e.ok) {
      EXPECT_EQ(got["value"], e.value);
    } else if (e.prefix) {
      EXPECT_EQ(got.value("error", "").rfind(e.value.get<std::string>(), 0), 0u) << got.dump();
    } else {
      EXPECT_EQ(got["error"], e.value);
    }
  }
}

// A hand-made call's answer from the relay: {id, ok, value}.
void check_raw(const Json& r, const char* field, const std::string& error, bool prefix = false) {
  SCOPED_TRACE(field);
  ASSERT_TRUE(r.contains(field)) << r.dump();
  EXPECT_EQ(r[field]["ok"], false);
  std::string got = r[field].value("value", "");
  if (prefix) {
    EXPECT_EQ(got.rfind(error, 0), 0u) << got;
  } else {
    EXPECT_EQ(got, error);
  }
}

const std::string kArgs = "invalid args `args` for command `echo`: ";

// Errors the bundle gives before anything is sent, whatever the grants.
const std::vector<Expect> kUnsendable = {
    {"fn_top", false, kArgs + "a function cannot be sent"},
    {"fn_nested", false, kArgs + "a function cannot be sent (at `f`)"},
    {"symbol", false, kArgs + "a symbol cannot be sent (at `value`)"},
    {"fn_getter", false, kArgs + "a function cannot be sent (at `value`)"},
    {"fn_to_json", false, kArgs + "a function cannot be sent"},
    {"bigint", false, kArgs, true},
    {"cyclic", false, kArgs, true},
    {"cmd_number", false, "invalid command message: `cmd` must be a string"},
};

void check_answered_once(const Json& r) {
  // 12 calls through the bundle that reach the relay, 5 hand-made ones.
  ASSERT_TRUE(r["answer_counts"].is_array());
  EXPECT_EQ(r["answer_counts"].size(), 17u) << r["answer_counts"].dump();
  for (const auto& n : r["answer_counts"]) EXPECT_EQ(n, 1);
}

class Calls : public E2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(Calls, GrantedPageGetsEveryAnswerOnce) {
  std::string url = GetParam();
  if (url.rfind("local:", 0) != 0) url = page(url);
  auto app = start({{{"label", "main"}, {"url", url}}});
  Json r = report("calls");
  check(r, {
               {"echo", true, "h\u00e9llo \u2713"},
               {"internals", true, 7},
               {"not_found", false, "Command no_such_command not found"},
               {"unhandled", false, "Command granted_but_unhandled not found"},
               {"name", true, "frame-e2e"},
               {"version", true, "1.2.3"},
               {"args_number", false, kArgs + "expected an object, found an unsigned integer"},
               {"args_array", false, kArgs + "expected an object, found an array"},
               {"args_absent", true, nullptr},
               {"after_junk", true, "still works"},
           });
  EXPECT_EQ(r["big"], (Json{{"ok", true}, {"same", true}}));
  check(r, kUnsendable);
  check_raw(r, "raw_not_json", "invalid command message: not valid JSON");
  check_raw(r, "raw_not_text", "invalid command message: the message must be a JSON text");
  check_raw(r, "raw_args_object", "invalid command message: `args` must be a JSON text");
  check_raw(r, "raw_args_bad", kArgs, true);
  check_raw(r, "raw_repeated", "invalid command message: repeated key `cmd`");
  check_answered_once(r);
  EXPECT_TRUE(app->has_line("echo: \"h\u00e9llo \u2713\""));
}

INSTANTIATE_TEST_SUITE_P(Pages, Calls, ::testing::Values("calls.html", "local:calls.html"),
                         [](const auto& info) {
                           return std::string(info.param).rfind("local:", 0) == 0 ? "Local" : "Https";
                         });

TEST_F(E2e, WindowWithoutGrantIsRefused) {
  auto app = start({{{"label", "other"}, {"url", page("calls.html")}}});
  Json r = report("calls");
  const std::string acl = " not allowed by ACL";
  check(r, {
               {"echo", false, "Command echo" + acl},
               {"internals", false, "Command echo" + acl},
               {"not_found", false, "Command no_such_command not found"},
               {"unhandled", false, "Command granted_but_unhandled" + acl},
               {"name", false, "Command plugin:app|name" + acl},
               {"args_number", false, "Command echo" + acl},
               {"big", false, "Command echo" + acl},
           });
  check(r, kUnsendable);
  check_raw(r, "raw_not_json", "invalid command message: not valid JSON");
  check_raw(r, "raw_args_bad", "Command echo" + acl);
  check_answered_once(r);
  EXPECT_FALSE(app->has_line("echo: "));
}

TEST_F(E2e, EventsReachListeningPages) {
  auto app = start({{{"label", "main"}, {"url", page("events.html")}}});
  Json r = report("events");
  EXPECT_EQ(r["native"]["ok"], true) << r.dump();
  EXPECT_EQ(r["page"]["ok"], true) << r.dump();
  EXPECT_EQ(r["unlisten"]["ok"], true) << r.dump();
  // The native emit and the page's own, each once; nothing after unlisten.
  EXPECT_EQ(r["got"], (Json{{{"event", "e2e://ping"}, {"payload", {{"n", 1}, {"text", "\u00e4"}}}},
                            {{"event", "e2e://ping"}, {"payload", {{"n", 2}}}}}));
  EXPECT_EQ(r["bad_handler"], (Json{{"ok", false}, {"error", "event.listen: the handler must be a function"}}));
}

TEST_F(E2e, CrossOriginFrameCannotReachTheChannel) {
  auto app = start({{{"label", "main"}, {"url", page("frames.html")}}});
  EXPECT_EQ(report("frames_top")["value"], "from the top page");

  Json cross = report("child_localhost");
  EXPECT_EQ(cross["frame"], "undefined") << cross.dump();
  EXPECT_EQ(cross["internals"], "undefined");
  EXPECT_EQ(cross["webkit"], "undefined");
  EXPECT_EQ(cross["via_parent"], "threw SecurityError");
  EXPECT_EQ(cross["parent_document"], "threw SecurityError");
  EXPECT_EQ(cross["own_document"], "no answer");
  EXPECT_EQ(cross["direct"], "no handler");

  // A frame of the top page's own origin may call, through the page.
  Json same = report("child_127.0.0.1");
  std::string origin = server_->origin();
  EXPECT_EQ(same["via_parent"], "answered \"via parent " + origin + "\"") << same.dump();
  EXPECT_EQ(same["frame"], "undefined");  // the page API lives in the top frame

  // Nothing of the cross-origin frame reached the native side.
  for (const auto& line : app->lines()) EXPECT_EQ(line.find("localhost"), std::string::npos) << line;
}

TEST_F(E2e, ADocumentWithAnOpaqueOriginGetsNothingAtAGrantedAddress) {
  auto app = start({{{"label", "main"}, {"url", page("sandboxed.html?sandbox")}},
                    {{"label", "granted-plain"}, {"url", page("sandboxed.html")}}});
  // Both reports carry the same name; the two documents differ by origin.
  Json first = report("sandboxed");
  Json second = report("sandboxed");
  Json sandboxed = first["origin"] == "null" ? first : second;
  Json plain = first["origin"] == "null" ? second : first;
  ASSERT_EQ(sandboxed["origin"], "null") << first.dump() << second.dump();
  check(sandboxed, {{"echo", false, "Command echo not allowed by ACL"},
                    {"api", false, "Command plugin:app|name not allowed by ACL"}});
  EXPECT_EQ(plain["origin"], server_->origin());
  check(plain, {{"echo", true, "from " + page("sandboxed.html")}, {"api", true, "frame-e2e"}});
  EXPECT_FALSE(app->has_line("sandboxed.html?sandbox"));
}

// Host names of one maker's domain ("*.maker.test", granted in window
// "main"), reached through a proxy that the app's web views use.
TEST_F(E2e, ADocumentThatRelaxedDocumentDomainSendsNoCalls) {
  ConnectProxy proxy;
  ASSERT_TRUE(proxy.ok());
  const std::string panel = "https://panel.maker.test:" + std::to_string(server_->port());
  auto app = start({{{"label", "main"}, {"url", panel + "/domain.html"}}}, {"--proxy", proxy.url(), "--console"});
  Json top = report("domain_top");
  check(top, {{"before", true, panel + "/domain.html"},
              {"relaxed", false, "Command sender not allowed by ACL"},
              {"relaxed_again", false, "Command echo not allowed by ACL"}});
  EXPECT_EQ(top["domain"], "maker.test");
  // The frame of the other host name joined the domain and reached the
  // page's globals, but its call was not sent as the page's.
  Json child = report("domain_child");
  EXPECT_EQ(child["domain"], "maker.test");
  check(child, {{"via", false, "Command sender not allowed by ACL"}});
  EXPECT_EQ(proxy.hosts().count("user.maker.test"), 1u);
  EXPECT_FALSE(app->has_line("echo: "));
  // Three refused calls, one word on the console.
  std::size_t said = 0;
  for (const auto& line : app->lines()) said += line.find("frame: calls are refused") != std::string::npos;
  EXPECT_EQ(said, 1u);
}

TEST_F(E2e, CallsDuringANavigationFollowTheSendingDocument) {
  // While the app navigates a web view, the web view's address is already the
  // new one, but the calls still come from the old document: its own origin
  // decides. A: an origin without grants on its way to a granted one;
  // B: a granted origin on its way to one without grants.
  std::string granted = server_->origin(), other = server_->other_origin();
  auto app = start({{{"label", "main"}, {"url", other + "/race.html?tag=A&to=" + granted + "/slow.html"}},
                    {{"label", "granted-b"}, {"url", granted + "/race.html?tag=B&to=" + other + "/slow.html"}}});
  const std::string refused = R"({"ok":false,"error":"Command echo not allowed by ACL"})";
  EXPECT_TRUE(app->wait_line("log: A during 4", 15s));
  EXPECT_TRUE(app->wait_line("log: B during 4", 15s));
  for (int i = 0; i < 5; ++i) {
    std::string n = std::to_string(i);
    EXPECT_TRUE(app->has_line("log: A during " + n + " " + refused)) << n;
    EXPECT_TRUE(app->has_line("log: B during " + n + R"( {"ok":true,"value":"B during )" + n + R"("})")) << n;
  }
  // Once the new documents are in, their own origins decide.
  EXPECT_TRUE(app->wait_line("log: slow " + granted + R"( {"ok":true)", 15s));
  EXPECT_TRUE(app->wait_line("log: slow " + other + " " + refused, 15s));
  EXPECT_FALSE(app->has_line("echo: \"A during"));
}

TEST_F(E2e, LongArgumentsArriveWholeFromTheirSendingDocument) {
  // A granted origin and one without grants; the access check and the
  // sender's address see the same document for a long call as for a short.
  std::string granted = server_->origin(), other = server_->other_origin();
  auto app = start({{{"label", "main"}, {"url", granted + "/long.html"}},
                    {{"label", "granted-b"}, {"url", other + "/long.html"}}});
  Json a = report("long_127.0.0.1");
  EXPECT_EQ(a["echo"], "same");
  EXPECT_EQ(a["sender"], (Json{{"ok", true}, {"value", granted + "/long.html"}}));
  EXPECT_EQ(a["short"], a["sender"]);
  Json b = report("long_localhost");
  EXPECT_EQ(b["echo"], "Command echo not allowed by ACL");
  EXPECT_EQ(b["sender"], (Json{{"ok", false}, {"error", "Command sender not allowed by ACL"}}));
  EXPECT_EQ(b["short"], b["sender"]);
}

TEST_F(E2e, InitScriptsRunInTheTopFrameAtDocumentStartOfEveryLoadInOrder) {
  // The second script calls at once, before the page has run a line.
  auto app = start({{{"label", "main"}, {"url", page("init.html")}}},
                   {"--init", "window.__order = ['one:' + typeof window.__FRAME__];",
                    "--init", "window.__order.push('two'); window.__early = window.__FRAME__.core.invoke('echo', {value: 'early'});"});
  for (int load = 1; load <= 2; ++load) {
    Json r = report("init");
    EXPECT_EQ(r["loads"], load);
    EXPECT_EQ(r["order"], (Json{"one:object", "two"})) << r.dump();
    EXPECT_EQ(r["internals"], "object");
    EXPECT_EQ(r["early"], "early");
  }
  Json child = report("init_child");
  EXPECT_EQ(child["order"], nullptr) << child.dump();
  EXPECT_EQ(child["internals"], "undefined");
}

TEST_F(E2e, WithoutTheGlobalApiOnlyTheInternalsAreThere) {
  auto app = start({{{"label", "main"}, {"url", "local:init.html"}}},
                   {"--no-global-api", "--init", "window.__order = ['one:' + typeof window.__FRAME__];"});
  Json r = report("init");
  EXPECT_EQ(r["frame"], "undefined");
  EXPECT_EQ(r["internals"], "object");
  EXPECT_EQ(r["order"], (Json{"one:undefined"}));
}

TEST_F(E2e, LocalPagesAreServedAndOnlyLocalPagesMayShowThem) {
  auto app = start({{{"label", "main"}, {"url", "local:local.html"}}});
  Json r = report("local");
  EXPECT_EQ(r["origin"], "frame://localhost");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["type"], "application/json");
  EXPECT_EQ(r["body"], (Json{{"local", true}, {"n", 42}}));
  EXPECT_EQ(r["missing"], 404);
  EXPECT_EQ(r["echo"]["value"], "from the local page");
  EXPECT_EQ(report("probe"), (Json{{"from", "local"}, {"top", false}}));

  auto remote = start({{{"label", "granted-remote"}, {"url", page("remote_embed.html")}}});
  EXPECT_EQ(report("remote_embed")["fetch"], "refused");
  EXPECT_FALSE(server_->wait_report("probe", 1s).has_value()) << "a remote page showed a local page";
}

TEST_F(E2e, HiddenWindowRendersAndShowsWithoutReload) {
  auto app = start({{{"label", "main"},
                     {"url", page("hidden.html")},
                     {"title", "hidden-test"},
                     {"size", {1280, 800}},
                     {"maximized", true},
                     {"visible", false}}});
  Json hidden = report("hidden_raf");
  EXPECT_EQ(hidden["is_visible"]["value"], false) << hidden.dump();
  // The page lays out at the size the window will have: the work area.
  EXPECT_GE(hidden["width"].get<int>(), 1280) << hidden.dump();
  EXPECT_GE(hidden["height"].get<int>(), 800) << hidden.dump();
  // Nothing of the page is on the screen yet.
  EXPECT_NE(screen_pixel(display_->name(), dir_, 960, 540), "255,0,128");

  server_->open_gate("show");
  Json shown = report("hidden_shown");
  EXPECT_EQ(shown["token"], hidden["token"]) << "the page was loaded again";
  EXPECT_EQ(shown["visibility"], "visible");
  EXPECT_EQ(shown["is_visible"]["value"], true);
  EXPECT_EQ(shown["is_maximized"]["value"], true);
  EXPECT_FALSE(server_->wait_report("hidden_raf", 300ms).has_value()) << "the page ran again";
  std::string pixel;
  for (int i = 0; i < 50 && pixel != "255,0,128"; ++i) {
    pixel = screen_pixel(display_->name(), dir_, 960, 540);
    if (pixel != "255,0,128") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(pixel, "255,0,128");
}

TEST_F(E2e, SplashLikeWindowSettingsReachTheWindowManager) {
  auto app = start({{{"label", "granted-splash"},
                     {"url", "local:query.html?splash"},
                     {"title", "splash-test"},
                     {"size", {640, 400}},
                     {"resizable", false},
                     {"decorations", false},
                     {"always_on_top", true},
                     {"center", true},
                     {"skip_taskbar", true},
                     {"background", {0, 0, 0, 255}}}});
  server_->open_gate("query");
  Json q = report("query_splash");
  EXPECT_EQ(q["title"], "splash-test");
  EXPECT_EQ(q["inner_size"], (Json{{"width", 640}, {"height", 400}})) << q.dump();
  EXPECT_EQ(q["is_decorated"], false);
  EXPECT_EQ(q["is_resizable"], false);
  EXPECT_EQ(q["is_always_on_top"], true);
  EXPECT_EQ(q["scale_factor"], 1);
  EXPECT_EQ(q["outer_position"], (Json{{"x", 640}, {"y", 340}})) << q.dump();

  std::string state = window_property(display_->name(), "splash-test", "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << state;
  std::string icon = window_property(display_->name(), "splash-test", "_NET_WM_ICON");
  EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);
  auto g = window_geometry(display_->name(), "splash-test");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 640);
  EXPECT_EQ(g->height, 400);
  EXPECT_EQ(g->x, 640);
  EXPECT_EQ(g->y, 340);
  // The page paints nothing of its own: the window's black background shows.
  EXPECT_EQ(screen_pixel(display_->name(), dir_, 640 + 600, 340 + 380), "0,0,0");
}

TEST_F(E2e, MaximizedWindowWithMinimumSizeAndFocus) {
  auto app = start({{{"label", "main"},
                     {"url", page("query.html?main")},
                     {"title", "main-test"},
                     {"size", {1280, 800}},
                     {"min_size", {480, 360}},
                     {"maximized", true}}});
  EXPECT_TRUE(app->wait_line("event main focused in", 10s));
  server_->open_gate("query");
  Json q = report("query_main");
  EXPECT_EQ(q["is_maximized"], true) << q.dump();
  EXPECT_EQ(q["is_visible"], true);
  EXPECT_EQ(q["is_focused"], true);
  EXPECT_EQ(q["is_decorated"], true);
  EXPECT_EQ(q["inner_size"]["width"], 1920) << q.dump();
  EXPECT_GT(q["inner_size"]["height"].get<int>(), 1000);
  std::string hints = window_property(display_->name(), "main-test", "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 480 by 360"), std::string::npos) << hints;
}

TEST_F(E2e, WindowOperationsReachTheWindowManager) {
  auto app = start({{{"label", "main"}, {"url", "local:windowops.html"}, {"size", {800, 600}}}});
  Json r = report("windowops", 60s);
  auto step = [&](const char* name, const Json& want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r[name]["op"]["ok"], true) << r[name].dump();
    EXPECT_EQ(r[name]["got"], want) << r[name].dump();
  };
  step("size", {{"width", 700}, {"height", 500}});
  step("center", r["centred"]);
  step("maximize", true);
  EXPECT_EQ(r["maximized_size"]["width"], 1920) << r.dump();
  step("unmaximize", false);
  step("fullscreen", true);
  EXPECT_EQ(r["fullscreen_size"], (Json{{"width", 1920}, {"height", 1080}}));
  step("windowed", false);
  step("undecorated", false);
  step("decorated", true);
  step("hide", false);
  step("show", true);
  step("focus", true);
  EXPECT_EQ(r["unknown"]["error"], "unknown op spin");
  EXPECT_EQ(r["bad_size"]["error"], "invalid window size");
  EXPECT_TRUE(app->has_line("event main resized"));
  EXPECT_TRUE(app->has_line("event main moved"));
}

TEST_F(E2e, ClearingBrowsingDataRemovesCookiesAndStorage) {
  auto app = start({{{"label", "main"}, {"url", page("storage.html")}}});
  EXPECT_EQ(report("storage_before"), (Json{{"local", "v"}, {"cookie", "c=1"}}));
  EXPECT_EQ(report("storage_after"), (Json{{"local", nullptr}, {"cookie", ""}}));
}

TEST_F(E2e, DroppedLinksOpenOnlyWhereDragAndDropIsOn) {
  auto app = start({{{"label", "main"}, {"url", page("drop.html?name=on")}, {"title", "drop-on"},
                     {"size", {600, 400}}},
                    {{"label", "granted-off"}, {"url", page("drop.html?name=off")}, {"title", "drop-off"},
                     {"size", {600, 400}}, {"drag_drop", false}}});
  report("drop_ready_on");
  report("drop_ready_off");
  // Where drops are on, the engine opens a dropped link: the harness works.
  DropResult on = drop_uri(display_->name(), "drop-on", page("drop.html?dropped=on"), 300, 200);
  EXPECT_TRUE(on.found && on.accepted && on.fetched) << on.found << on.accepted << on.fetched;
  EXPECT_EQ(report("dropped"), (Json{{"name", "on"}}));

  DropResult off = drop_uri(display_->name(), "drop-off", page("drop.html?dropped=off"), 300, 200);
  EXPECT_TRUE(off.found);
  EXPECT_FALSE(off.accepted);
  EXPECT_FALSE(server_->wait_report("dropped", 2s).has_value()) << "a drop opened a page";
}

// Where drag and drop is off, the page's own drag and drop works as in a
// browser, while nothing dropped from outside reaches it or opens anything.
TEST_F(E2e, WithDragAndDropOffDragsInsideThePageWorkAndOutsideDropsDoNothing) {
  auto app = start({{{"label", "main"}, {"url", page("drag.html")}, {"title", "drag-off"},
                     {"size", {600, 400}}, {"drag_drop", false}}});
  report("drag_ready");
  ASSERT_TRUE(drag_pointer(display_->name(), "drag-off", 100, 100, 400, 150));
  server_->open_gate("drag_inside");
  EXPECT_EQ(report("drag_inside")["seen"], (Json{"dragstart", "dragover", "drop:the item", "dragend"}));

  // A link from another program, on the zone that takes drops and on the
  // rest of the page.
  for (auto [x, y] : {std::pair{400, 150}, std::pair{200, 300}}) {
    DropResult dropped = drop_uri(display_->name(), "drag-off", page("drop.html?dropped=outside"), x, y);
    EXPECT_TRUE(dropped.found);
    EXPECT_FALSE(dropped.accepted) << x << "," << y;
    EXPECT_FALSE(dropped.fetched) << x << "," << y;
  }
  server_->open_gate("drag_outside");
  Json outside = report("drag_outside");
  EXPECT_EQ(outside["seen"], Json::array());
  EXPECT_EQ(outside["href"], page("drag.html"));
  EXPECT_FALSE(server_->has_report("dropped"));
}

TEST_F(E2e, ClosingTheLastWindowEndsTheApp) {
  // One window closes itself with a call still running; the other stays.
  auto app = start({{{"label", "main"}, {"url", "local:closing.html?name=first"}},
                    {{"label", "granted-two"}, {"url", "local:closing.html?name=second&gate=last"}}});
  report("first");
  EXPECT_TRUE(app->wait_line("event main destroyed", 10s));
  report("second");
  // The closed window's slow call ends meanwhile; its answer has nowhere to go.
  EXPECT_FALSE(app->wait_exit(1500ms).has_value()) << "the app ended with a window left";
  server_->open_gate("last");
  EXPECT_EQ(app->wait_exit(10s), 0);
  EXPECT_TRUE(app->has_line("event granted-two destroyed"));
}

TEST_F(E2e, TheUserClosingTheOnlyWindowEndsTheApp) {
  auto app = start({{{"label", "main"}, {"url", "local:init.html"}, {"title", "close-me"}}});
  report("init");
  EXPECT_TRUE(request_close(display_->name(), "close-me"));
  EXPECT_EQ(app->wait_exit(10s), 0);
  auto lines = app->lines();
  auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  EXPECT_LT(at("event main close_requested"), at("event main destroyed"));
  EXPECT_LT(at("event main destroyed"), static_cast<long>(lines.size()));
}

TEST_F(E2e, QuitEndsTheAppWithItsCode) {
  auto app = start({{{"label", "main"}, {"url", "local:closing.html?quit=3"}}});
  report("closing");
  EXPECT_EQ(app->wait_exit(10s), 3);
}

TEST_F(E2e, FailedLoadsAreReportedAndReplaced) {
  // A port nobody listens on, then a server whose certificate is not the test one.
  TempDir other_dir;
  Certificate other = make_certificate(other_dir, "untrusted");
  PageServer untrusted(other, FRAME_E2E_PAGES);
  ASSERT_TRUE(untrusted.ok());
  // Held bound, never listening: no server of a test beside this one takes it.
  test_support::ClosedPort closed;
  const int closed_port = closed.port();
  ASSERT_GT(closed_port, 0);
  auto app = start({{{"label", "main"}, {"url", "https://127.0.0.1:" + std::to_string(closed_port) + "/"}},
                    {{"label", "granted-tls"}, {"url", untrusted.origin() + "/calls.html"}}},
                   {"--offline-page"});
  EXPECT_TRUE(app->wait_line("load_failed main g-io-error-quark 39 -", 20s));
  EXPECT_TRUE(app->wait_line("load_failed granted-tls g-tls-error-quark", 20s));
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) texts.push_back(report("offline").value("text", ""));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts[0].rfind("offline: g-io-error-quark", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1].rfind("offline: g-tls-error-quark", 0), 0u) << texts[1];
}

TEST_F(E2e, ALoadThePolicyInterruptsKeepsThePageAndSavesNothing) {
  auto app = start({{{"label", "main"}, {"url", page("interrupted.html?to=attachment.html")}},
                    {{"label", "granted-bin"}, {"url", page("interrupted.html?to=data.bin")}},
                    {{"label", "granted-link"}, {"url", page("interrupted.html?to=link")}}},
                   {"--offline-page"});
  ASSERT_TRUE(server_->wait_report("fetched_attachment.html", 20s));
  ASSERT_TRUE(server_->wait_report("fetched_data.bin", 20s));
  for (const char* to : {"attachment.html", "data.bin", "link"}) {
    SCOPED_TRACE(to);
    Json still = report(std::string("still_") + to);
    EXPECT_EQ(still["href"], page(std::string("interrupted.html?to=") + to));
    EXPECT_EQ(still["same"], true) << "the page was replaced";
  }
  EXPECT_TRUE(app->has_line("load_failed main WebKitPolicyError 102 interrupted " + page("attachment.html")));
  EXPECT_TRUE(app->has_line("load_failed granted-bin WebKitPolicyError 102 interrupted " + page("data.bin")));
  EXPECT_FALSE(server_->has_report("offline"));
  // Nothing was saved, neither in the home folder nor in the downloads folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find("attachment") == std::string::npos && name.find("data.bin") == std::string::npos &&
                name != "data.json")
        << entry.path();
  }
}

TEST_F(E2e, ARefusedCertificateIsReportedOnce) {
  // No page replaces the engine's: the engine goes on to its own failure.
  TempDir other_dir;
  Certificate other = make_certificate(other_dir, "untrusted");
  PageServer untrusted(other, FRAME_E2E_PAGES);
  ASSERT_TRUE(untrusted.ok());
  auto app = start({{{"label", "main"}, {"url", untrusted.origin() + "/calls.html"}}});
  EXPECT_TRUE(app->wait_line("load_failed main g-tls-error-quark", 20s));
  std::this_thread::sleep_for(1s);
  int reports = 0;
  for (const auto& l : app->lines()) reports += l.find("load_failed main") != std::string::npos;
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace e2e
