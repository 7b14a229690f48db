// The async runtime and its blocking pool.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "frame/runtime.h"

namespace {

TEST(Runtime, OneWorkerPerProcessorByDefault) {
  unsigned n = std::thread::hardware_concurrency();
  EXPECT_EQ(frame::shared_runtime().worker_count(), n ? n : 1u);
  EXPECT_EQ(&frame::shared_runtime(), &frame::shared_runtime());
  frame::Runtime two(2);
  EXPECT_EQ(two.worker_count(), 2u);
}

// More blocking tasks than workers all run at once: each waits for all the
// others, so the pool must have grown to hold every one of them.
TEST(Runtime, BlockingPoolGrowsPastTheWorkers) {
  frame::Runtime rt(1);
  constexpr int kTasks = 64;
  std::latch all_in(kTasks);
  std::vector<std::future<int>> futures;
  for (int i = 0; i < kTasks; ++i) {
    futures.push_back(rt.spawn_blocking([&all_in, i] {
      all_in.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(futures[i].get(), i);
}

TEST(Runtime, BodiesAwaitBlockingWorkFromAWorker) {
  frame::Runtime rt(1);
  std::promise<std::pair<os::Result<int>, os::Result<int>>> done;
  rt.spawn([&] {
    auto ok = rt.spawn_blocking([] { return 41 + 1; });
    auto bad = rt.spawn_blocking([]() -> int { throw std::runtime_error("vault locked"); });
    done.set_value({frame::await_blocking(ok), frame::await_blocking(bad)});
  });
  auto [ok, bad] = done.get_future().get();
  EXPECT_EQ(*ok, 42);
  EXPECT_EQ(bad.error(), "vault locked");
}

TEST(Runtime, ATaskThatThrowsLeavesTheWorkerRunning) {
  frame::Runtime rt(1);
  rt.spawn([] { throw std::runtime_error("x"); });
  std::promise<void> ran;
  rt.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
