// The event loop: posting, post-and-wait, window calls from any thread, exit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common.h"

namespace {

using frame::App;
using frame::Json;
using frame::Result;
using frame::WindowOp;

// Runs fn on the shared runtime (as an async command body would) and waits.
template <class F>
auto on_worker(F fn) {
  std::promise<std::invoke_result_t<F>> p;
  auto fut = p.get_future();
  frame::shared_runtime().spawn([&] { p.set_value(fn()); });
  return fut.get();
}

// Waits until the loop has at least n calls queued.
void wait_queued(frame::testing::TestBackend& b, std::size_t n) {
  while (b.queued() < n) std::this_thread::yield();
}

class Loop : public ::testing::Test {
 protected:
  frame::testing::Harness h{{frame_test::test_context({}), nullptr, nullptr}};
  void SetUp() override {
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.create_window("main", frame_test::kPanel));
  }
};

TEST_F(Loop, PostAndWaitOnTheLoopRunsInPlace) {
  App app = h.app();
  std::optional<Result<std::string>> url;
  std::thread::id inner;
  ASSERT_TRUE(h.on_loop([&] {
    // Would deadlock if it posted: the loop is busy running this very call.
    auto r = app.post_and_wait<int>([&] {
      inner = std::this_thread::get_id();
      return Result<int>(7);
    });
    EXPECT_EQ(*r, 7);
    EXPECT_EQ(inner, std::this_thread::get_id());
    url.emplace(app.get_window("main")->webview().url());
  }));
  ASSERT_TRUE(url && *url);
  EXPECT_EQ(**url, frame_test::kPanel);
}

TEST_F(Loop, PostAndWaitFromAWorkerGetsTheLoopsAnswer) {
  App app = h.app();
  auto r = on_worker([&] {
    return app.post_and_wait<bool>([&] { return Result<bool>(app.on_loop_thread()); });
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  h.backend().set_url("main", "https://app.moxel.ir/other");
  auto url = on_worker([&] { return app.get_window("main")->webview().url(); });
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "https://app.moxel.ir/other");
  auto err = on_worker([&] {
    return app.post_and_wait<int>([] { return Result<int>(frame::Error{"loop says no"}); });
  });
  EXPECT_EQ(err.error(), "loop says no");
}

TEST_F(Loop, QueryFailsOnceTheWebViewIsGone) {
  App app = h.app();
  auto webview = app.get_window("main")->webview();
  h.destroy_window("main");
  EXPECT_EQ(on_worker([&] { return webview.url(); }).error(), "webview `main` not found");
  std::optional<Result<std::string>> in_place;
  h.on_loop([&] { in_place.emplace(webview.url()); });
  EXPECT_EQ(in_place->error(), "webview `main` not found");
  EXPECT_FALSE(app.get_window("main"));
  EXPECT_EQ(webview.navigate("https://app.moxel.ir/").error(), "webview `main` not found");
}

TEST_F(Loop, PendingQueryFailsWhenTheWebViewGoesFirst) {
  App app = h.app();
  auto webview = app.get_window("main")->webview();
  // The loop removes the window while the query is queued behind it.
  std::promise<void> busy;
  h.backend().post([&] {
    busy.set_value();
    wait_queued(h.backend(), 1);
    h.backend().destroy_window("main");
  });
  busy.get_future().wait();
  auto pending = std::async(std::launch::async, [&] { return webview.url(); });
  EXPECT_EQ(pending.get().error(), "webview `main` not found");
}

TEST_F(Loop, PendingWaitFailsWhenTheLoopEnds) {
  App app = h.app();
  std::promise<void> busy;
  h.backend().post([&] {
    busy.set_value();
    wait_queued(h.backend(), 1);
    h.backend().quit(0);
  });
  busy.get_future().wait();
  auto pending = std::async(std::launch::async, [&] {
    return app.post_and_wait<int>([] { return Result<int>(1); });
  });
  EXPECT_EQ(pending.get().error(), "the event loop is not running");
  // After the loop: no hang, clear failures.
  EXPECT_EQ(app.post([] {}).error(), "the event loop is not running");
  EXPECT_EQ(app.post_and_wait<int>([] { return Result<int>(1); }).error(),
            "the event loop is not running");
  EXPECT_FALSE(app.get_window("main")->show());
}

TEST_F(Loop, WindowCallsFromAWorkerArePostedAndRecorded) {
  App app = h.app();
  auto w = *app.get_window("main");
  auto posted = on_worker([&] {
    std::vector<frame::Status> s;
    s.push_back(w.maximize());
    s.push_back(w.set_inner_size({640, 400}));
    s.push_back(w.set_fullscreen(true));
    s.push_back(w.set_decorations(false));
    s.push_back(w.center());
    s.push_back(w.hide());
    s.push_back(w.show());
    s.push_back(w.set_focus());
    s.push_back(w.unmaximize());
    s.push_back(w.webview().navigate("https://app.moxel.ir/next"));
    s.push_back(w.webview().clear_browsing_data());
    s.push_back(w.webview().load_html("<p>offline</p>", "https://app.moxel.ir/app/tolvane"));
    return s;
  });
  for (const auto& s : posted) EXPECT_TRUE(s) << s.error();
  h.on_loop([] {});  // the posted calls have run
  auto ops = h.backend().ops("main");
  std::vector<WindowOp> kinds;
  for (const auto& op : ops) kinds.push_back(op.op);
  EXPECT_EQ(kinds, (std::vector<WindowOp>{WindowOp::Maximize, WindowOp::SetInnerSize,
                                          WindowOp::SetFullscreen, WindowOp::SetDecorations,
                                          WindowOp::Center, WindowOp::Hide, WindowOp::Show,
                                          WindowOp::Focus, WindowOp::Unmaximize}));
  EXPECT_EQ(ops[1].args.size, (frame::LogicalSize{640, 400}));
  EXPECT_TRUE(ops[2].args.flag);
  EXPECT_FALSE(ops[3].args.flag);
  ASSERT_EQ(h.backend().navigations().size(), 1u);
  EXPECT_EQ(h.backend().navigations()[0].url, "https://app.moxel.ir/next");
  EXPECT_EQ(h.backend().cleared_browsing_data(), std::vector<std::string>{"main"});
  EXPECT_EQ(h.backend().html_loads().at(0).html, "<p>offline</p>");
  EXPECT_EQ(*on_worker([&] { return w.webview().url(); }), "https://app.moxel.ir/app/tolvane");

  // A call for a window that is gone by then is dropped, not sent.
  EXPECT_EQ(on_worker([&] { return w.close(); }).ok(), true);
  h.on_loop([] {});
  EXPECT_FALSE(h.backend().has_window("main"));
  EXPECT_EQ(w.show().error(), "window `main` not found");
}

TEST_F(Loop, CreateWindowFromAWorkerAndItsRules) {
  App app = h.app();
  frame::WindowSettings s;
  s.label = "moxel-battle-1";
  s.url = frame::WebviewUrl::local("splash.html");
  s.inner_size = {640, 400};
  auto w = on_worker([&] { return app.create_window(s); });
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(h.backend().created().back(), s);
  EXPECT_EQ(h.backend().window("moxel-battle-1")->url, "frame://localhost/splash.html");
  EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "moxel-battle-1"}));

  EXPECT_EQ(app.create_window(s).error(), "a window with the label `moxel-battle-1` already exists");
  s.label = "";
  EXPECT_EQ(app.create_window(s).error(), "a window label must not be empty");
  h.backend().fail_create("other", "no display");
  s.label = "other";
  EXPECT_EQ(app.create_window(s).error(), "no display");
  EXPECT_FALSE(app.get_window("other"));
}

TEST_F(Loop, WindowEventsReachListenersOnTheLoop) {
  App app = h.app();
  std::vector<std::pair<frame::WindowEvent::Kind, bool>> seen;
  std::atomic<bool> on_loop{true};
  app.get_window("main")->on_event([&](const frame::WindowEvent& e) {
    on_loop = on_loop && app.on_loop_thread();
    seen.emplace_back(e.kind, e.focused);
  });
  h.window_event("main", {frame::WindowEvent::Kind::Focused, true});
  h.window_event("main", {frame::WindowEvent::Kind::Focused, false});
  h.window_event("other", {frame::WindowEvent::Kind::Focused, true});
  h.destroy_window("main");
  // Gone with its window: a new "main" starts without listeners.
  ASSERT_TRUE(h.create_window("main", frame_test::kPanel));
  h.window_event("main", {frame::WindowEvent::Kind::Focused, true});
  using K = frame::WindowEvent::Kind;
  EXPECT_EQ(seen, (std::vector<std::pair<K, bool>>{{K::Focused, true}, {K::Focused, false},
                                                   {K::Destroyed, false}}));
  EXPECT_TRUE(on_loop);
}

TEST_F(Loop, LoadFailedGoesToTheWebViewsHandler) {
  auto webview = h.app().get_window("main")->webview();
  EXPECT_EQ(h.load_failed("main", {}), std::nullopt);
  webview.on_load_failed([](const frame::LoadFailure& f) -> std::optional<std::string> {
    if (f.cancelled) return std::nullopt;
    return "<p>offline: " + f.uri + "</p>";
  });
  frame::LoadFailure f;
  f.uri = frame_test::kPanel;
  EXPECT_EQ(h.load_failed("main", f), "<p>offline: " + frame_test::kPanel + "</p>");
  f.cancelled = true;
  EXPECT_EQ(h.load_failed("main", f), std::nullopt);
}

TEST_F(Loop, WithWebviewRunsLaterWithTheNativeObject) {
  auto webview = h.app().get_window("main")->webview();
  std::string url_seen;
  bool ran_in_call = true;
  bool inside = false;
  h.on_loop([&] {
    inside = true;
    ASSERT_TRUE(webview.with_webview([&](void* native) {
      ran_in_call = inside;
      url_seen = static_cast<frame::testing::TestWindow*>(native)->url;
    }));
    inside = false;
  });
  h.on_loop([] {});
  EXPECT_FALSE(ran_in_call);
  EXPECT_EQ(url_seen, frame_test::kPanel);
}

TEST(ManagedState, OneValuePerTypeSharedByCommands) {
  struct Slot {
    int n = 0;
  };
  auto ctx = frame_test::test_context({"t_state", "t_nostate"});
  frame::testing::Harness h({ctx,
                             [](frame::Invoke inv) {
                               if (inv.command() == "t_state") {
                                 auto s = inv.state<Slot>();
                                 if (!s) return inv.reject(s.error()), true;
                                 inv.resolve(++(*s)->n);
                                 return true;
                               }
                               if (inv.command() == "t_nostate") {
                                 auto s = inv.state<double>();
                                 inv.answer(s ? Result<Json>(1) : Result<Json>(frame::Error{s.error()}));
                                 return true;
                               }
                               return false;
                             },
                             [](App& app) {
                               EXPECT_TRUE(app.manage(std::make_shared<Slot>()));
                               EXPECT_FALSE(app.manage(std::make_shared<Slot>(Slot{100})));
                               return frame::Status{};
                             }});
  ASSERT_TRUE(h.started());
  ASSERT_TRUE(h.create_window("main", frame_test::kPanel));
  EXPECT_EQ(h.invoke("t_state").value, 1);
  EXPECT_EQ(h.invoke("t_state").value, 2);
  EXPECT_EQ(h.app().state<Slot>()->n, 2);
  auto a = h.invoke("t_nostate");
  EXPECT_EQ(a.error.rfind("state not managed for the type `", 0), 0u) << a.error;
}

TEST(RunApp, SetupFailureEndsTheRunWithItsError) {
  frame::testing::Harness h({frame_test::test_context({}), nullptr, [](App& app) {
                               EXPECT_TRUE(app.on_loop_thread());
                               return frame::Status(frame::Error{"main window: no display"});
                             }});
  EXPECT_EQ(h.started().error(), "main window: no display");
  auto exit = h.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->error(), "main window: no display");
}

TEST(RunApp, RequestExitFromAWorkerEndsTheRunWithTheCode) {
  frame::testing::Harness h({frame_test::test_context({}), nullptr, nullptr});
  ASSERT_TRUE(h.started());
  App app = h.app();
  frame::shared_runtime().spawn([app]() mutable { app.request_exit(3); });
  auto exit = h.wait_exit();
  ASSERT_TRUE(exit);
  ASSERT_TRUE(*exit) << exit->error();
  EXPECT_EQ(**exit, 3);
}

}  // namespace
