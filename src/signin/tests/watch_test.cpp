// The signed-out watch on the in-memory backend: a newer marker is acted on
// once, however many ticks race for it; the focus listener and the watcher
// thread that install_signout_watch adds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <latch>
#include <thread>
#include <vector>

#include "signin/watch.h"
#include "signin_fixture.h"

namespace {

using namespace signin_test;

const std::string START = "https://" + std::string(settings::APP_HOST) + "/app/tolvane?from=start";

class SignoutWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.emplace(frame::AppSpec{frame::Context{}, nullptr, nullptr});
    ASSERT_TRUE(harness_->started()) << harness_->started().error();
    auto main = harness_->create_window("main", "https://" + std::string(settings::APP_HOST) + "/api/sso/session?x");
    ASSERT_TRUE(main) << main.error();
    main_.emplace(*main);
  }
  // The tests' own listeners hold the app; a closed window drops them.
  void TearDown() override {
    if (harness_->backend().has_window("main")) harness_->destroy_window("main");
  }

  frame::WebView webview() const { return main_->webview(); }
  void settle() { ASSERT_TRUE(harness_->on_loop([] {})); }
  std::vector<std::string> cleared() { return harness_->backend().cleared_browsing_data(); }
  std::vector<frame::testing::Navigation> navigations() { return harness_->backend().navigations(); }

  SigninEnv env_;
  std::optional<frame::testing::Harness> harness_;
  std::optional<frame::Window> main_;
};

TEST_F(SignoutWatch, ANewerMarkerClearsAndReopensTheStartAddressOnce) {
  env_.write_marker(1000);
  shell::last_signed_out_at.store(999);
  LogCapture log;
  EXPECT_TRUE(shell::check_signed_out_elsewhere(webview(), START));
  EXPECT_TRUE(shell::check_signed_out_elsewhere(webview(), START));  // the same value again: nothing
  settle();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"signed out elsewhere: clearing this app's cookies and showing the sign-in wall"});
  EXPECT_EQ(cleared(), std::vector<std::string>{"main"});
  ASSERT_EQ(navigations().size(), 1u);
  EXPECT_EQ(navigations()[0].url, START);
  EXPECT_EQ(shell::last_signed_out_at.load(), 1000);
}

// Clearing ends later than it starts: a load begun before it has ended would
// still carry the cookies, so the start address waits for it.
TEST_F(SignoutWatch, TheStartAddressOpensOnceTheCookiesAreGone) {
  env_.write_marker(1000);
  shell::last_signed_out_at.store(999);
  harness_->backend().hold_clears(true);
  LogCapture log;
  EXPECT_TRUE(shell::check_signed_out_elsewhere(webview(), START));
  settle();
  EXPECT_EQ(cleared(), std::vector<std::string>{"main"});
  EXPECT_TRUE(navigations().empty()) << "the start address opened before the cookies were gone";
  harness_->backend().finish_clears();
  settle();
  ASSERT_EQ(navigations().size(), 1u);
  EXPECT_EQ(navigations()[0].url, START);
}

TEST_F(SignoutWatch, AnEqualOlderOrMissingMarkerDoesNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> marker;
    std::int64_t last;
  };
  const Case cases[] = {
      {"equal", "500\n", 500},
      {"older", "499\n", 500},
      {"missing", std::nullopt, 0},
      {"not a number", "soon\n", 0},
      {"negative (compared signed)", "-5\n", 0},
      // Neither is read: a folder others can write, a named pipe (which would
      // block the tick, and with it the event loop on a focus).
      {"in a folder others can write", "9999\n", 0},
      {"a named pipe", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(env_.dir());
    if (c.marker) {
      std::filesystem::create_directories(env_.dir());
      write_text(env_.marker_file(), *c.marker);
    }
    if (c.what == std::string("in a folder others can write")) ::chmod(env_.dir().c_str(), 01777);
    if (c.what == std::string("a named pipe")) {
      std::filesystem::create_directories(env_.dir());
      ASSERT_EQ(::mkfifo(env_.marker_file().c_str(), 0600), 0);
    }
    shell::last_signed_out_at.store(c.last);
    EXPECT_TRUE(shell::check_signed_out_elsewhere(webview(), START));
    EXPECT_EQ(shell::last_signed_out_at.load(), c.last);
  }
  settle();
  EXPECT_TRUE(cleared().empty());
  EXPECT_TRUE(navigations().empty());
}

TEST_F(SignoutWatch, RacingTicksActOnAMarkerValueOnce) {
  // The focus listener on the loop and several watcher-like threads, let go
  // at the same moment, for each of several newer marker values.
  main_->on_event([view = webview()](const frame::WindowEvent& e) { shell::on_main_window_event(view, START, e); });
  constexpr int kThreads = 8;
  constexpr int kMarkers = 10;
  LogCapture log;
  for (std::int64_t marker = 1; marker <= kMarkers; ++marker) {
    env_.write_marker(marker * 1000);
    std::latch start(kThreads + 1);
    std::vector<std::thread> ticks;
    for (int i = 0; i < kThreads; ++i) {
      ticks.emplace_back([&] {
        start.arrive_and_wait();
        EXPECT_TRUE(shell::check_signed_out_elsewhere(webview(), START));
      });
    }
    harness_->window_event("main", frame::WindowEvent{frame::WindowEvent::Kind::Focused, true});
    start.arrive_and_wait();
    harness_->window_event("main", frame::WindowEvent{frame::WindowEvent::Kind::Focused, true});
    for (auto& t : ticks) t.join();
    settle();
    EXPECT_EQ(shell::last_signed_out_at.load(), marker * 1000);
  }
  EXPECT_EQ(log.lines().size(), static_cast<std::size_t>(kMarkers));
  EXPECT_EQ(cleared().size(), static_cast<std::size_t>(kMarkers));
  EXPECT_EQ(navigations().size(), static_cast<std::size_t>(kMarkers));
}

TEST_F(SignoutWatch, OnlyAGainedFocusTicks) {
  main_->on_event([view = webview()](const frame::WindowEvent& e) { shell::on_main_window_event(view, START, e); });
  env_.write_marker(10);
  harness_->window_event("main", frame::WindowEvent{frame::WindowEvent::Kind::Focused, false});
  harness_->window_event("main", frame::WindowEvent{frame::WindowEvent::Kind::Resized, true});
  settle();
  EXPECT_TRUE(cleared().empty());
  harness_->window_event("main", frame::WindowEvent{frame::WindowEvent::Kind::Focused, true});
  settle();
  EXPECT_EQ(cleared(), std::vector<std::string>{"main"});
}

TEST_F(SignoutWatch, AGoneWebViewEndsTheWatch) {
  harness_->destroy_window("main");
  EXPECT_FALSE(shell::check_signed_out_elsewhere(webview(), START));
  env_.write_marker(77);
  EXPECT_FALSE(shell::check_signed_out_elsewhere(webview(), START));
}

TEST_F(SignoutWatch, AStartAddressThatDoesNotParseStillClears) {
  env_.write_marker(5);
  EXPECT_TRUE(shell::check_signed_out_elsewhere(webview(), "no address"));
  settle();
  EXPECT_EQ(cleared(), std::vector<std::string>{"main"});
  EXPECT_TRUE(navigations().empty());
}

TEST_F(SignoutWatch, InstallAddsNothingWhenSwitchedOff) {
  ScopedEnv off("MOXEL_SHARED_SIGNIN", "0");
  EXPECT_FALSE(shell::install_signout_watch(*main_, START));
  env_.write_marker(10);
  harness_->window_event("main", frame::WindowEvent{frame::WindowEvent::Kind::Focused, true});
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));  // past a watcher's first tick
  settle();
  EXPECT_TRUE(cleared().empty());
}

TEST_F(SignoutWatch, InstallWatchesOnFocusAndEveryTickUntilTheWebViewIsGone) {
  ASSERT_TRUE(shell::install_signout_watch(*main_, START));
  env_.write_marker(10);
  harness_->window_event("main", frame::WindowEvent{frame::WindowEvent::Kind::Focused, true});
  settle();
  EXPECT_EQ(cleared().size(), 1u);

  // A marker written later is picked up by the watcher thread within a tick.
  env_.write_marker(20);
  for (int i = 0; i < 100 && cleared().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cleared().size(), 2u);
  ASSERT_EQ(navigations().size(), 2u);
  EXPECT_EQ(navigations()[1].url, START);

  // Once the web view is gone the thread's next tick ends it.
  harness_->destroy_window("main");
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
}

}  // namespace
