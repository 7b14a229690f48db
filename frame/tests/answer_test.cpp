// Exactly one answer per call, whatever the body does.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "common.h"

namespace {

using frame::Invoke;
using frame::Json;

class Answers : public ::testing::Test {
 protected:
  std::atomic<bool> second_answer_taken{true};
  std::atomic<bool> body_on_loop{true};
  std::promise<bool> async_second_taken;

  bool handle(Invoke inv) {
    const std::string& c = inv.command();
    if (c == "t_async") {
      frame::spawn_command_task(std::move(inv), [this](Invoke& i) {
        body_on_loop = i.app().on_loop_thread();
        i.resolve({{"from", "worker"}});
      });
    } else if (c == "t_fail") {
      frame::spawn_command_task(std::move(inv), [](Invoke& i) { i.reject("t_fail: no luck"); });
    } else if (c == "t_twice") {
      inv.resolve(1);
      second_answer_taken = inv.resolve(2) || inv.reject("late");
    } else if (c == "t_twice_async") {
      frame::spawn_command_task(std::move(inv), [this](Invoke& i) {
        Invoke copy = i;  // copies share the one answer
        copy.reject("first");
        async_second_taken.set_value(i.resolve("second"));
      });
    } else if (c == "t_silent") {
      // handled, then dropped unanswered
    } else if (c == "t_silent_async") {
      frame::spawn_command_task(std::move(inv), [](Invoke&) {});
    } else if (c == "t_throws") {
      frame::spawn_command_task(std::move(inv), [](Invoke&) { throw std::runtime_error("boom"); });
    } else if (c == "t_throws_sync") {
      throw std::runtime_error("sync boom");
    } else if (c == "t_false_after_answer") {
      inv.resolve("mine");
      return false;
    } else if (c == "t_bad_utf8") {
      inv.resolve(std::string("a\xff") + "b");
    } else if (c == "t_later") {
      // Kept and answered from another thread after the handler returned.
      std::thread([inv] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inv.resolve("later");
      }).detach();
    } else {
      return false;
    }
    return true;
  }

  frame::testing::Harness h{{frame_test::test_context({"t_async", "t_fail", "t_twice",
                                                      "t_twice_async", "t_silent",
                                                      "t_silent_async", "t_throws",
                                                      "t_throws_sync", "t_false_after_answer",
                                                      "t_bad_utf8", "t_later", "t_nobody"}),
                             [this](Invoke inv) { return handle(std::move(inv)); }, nullptr}};

  void SetUp() override {
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.create_window("main", frame_test::kPanel));
  }
  void TearDown() override {
    // A late second answer would still be on its way: let the loop run dry.
    h.on_loop([] {});
    EXPECT_FALSE(h.answered_twice());
    EXPECT_FALSE(h.answered_off_loop());
  }
};

TEST_F(Answers, AsyncBodyOnAWorkerAnswersOnTheLoop) {
  auto a = h.invoke("t_async");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (Json{{"from", "worker"}}));
  EXPECT_FALSE(body_on_loop);
}

TEST_F(Answers, FailingBodiesAnswerTheirText) {
  EXPECT_EQ(h.invoke("t_fail").error, "t_fail: no luck");
  EXPECT_EQ(h.invoke("t_throws").error, "boom");
  EXPECT_EQ(h.invoke("t_throws_sync").error, "sync boom");
}

TEST_F(Answers, SecondAnswerNeverReachesThePage) {
  auto id = h.invoke_async("t_twice");
  auto a = h.wait(id);
  EXPECT_EQ(a.value, 1);
  h.on_loop([] {});  // the handler has returned
  EXPECT_FALSE(second_answer_taken);
  EXPECT_EQ(h.answer_count(id), 1u);

  id = h.invoke_async("t_twice_async");
  EXPECT_EQ(h.wait(id).error, "first");
  EXPECT_FALSE(async_second_taken.get_future().get());
  h.on_loop([] {});
  EXPECT_EQ(h.answer_count(id), 1u);
}

TEST_F(Answers, UnansweredCallsGetAnError) {
  EXPECT_EQ(h.invoke("t_silent").error, "command `t_silent` returned no answer");
  EXPECT_EQ(h.invoke("t_silent_async").error, "command `t_silent_async` returned no answer");
}

TEST_F(Answers, NotHandledAnswersNotFoundOnce) {
  auto id = h.invoke_async("t_nobody");
  EXPECT_EQ(h.wait(id).error, "Command t_nobody not found");
  EXPECT_EQ(h.answer_count(id), 1u);
  // A handler that answered and still says "not handled": its answer stands.
  id = h.invoke_async("t_false_after_answer");
  EXPECT_EQ(h.wait(id).value, "mine");
  EXPECT_EQ(h.answer_count(id), 1u);
}

TEST_F(Answers, AnswerKeptPastTheHandlerArrivesLater) {
  EXPECT_EQ(h.invoke("t_later").value, "later");
}

TEST_F(Answers, InvalidUtf8InAnAnswerIsReplaced) {
  EXPECT_EQ(h.invoke("t_bad_utf8").value, "a\uFFFDb");
}

TEST_F(Answers, ManyConcurrentAsyncCallsEachAnswerOnce) {
  std::vector<frame::testing::Harness::CallId> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(h.invoke_async(i % 2 ? "t_async" : "t_silent_async"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto a = h.wait(ids[i]);
    EXPECT_EQ(a.ok, i % 2 == 1) << a.error;
  }
}

}  // namespace
