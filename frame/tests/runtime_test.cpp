// The async runtime and its blocking pool.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <latch>
#include <stdexcept>
#include <thread>

#include "common.h"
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

// A gate the blocking tasks wait at until the test opens it (or, should the
// test fail first, until a generous time has passed).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// More long commands than the runtime has workers, each waiting for its
// blocking work: they all run at once, a trivial command still answers at
// once, and the long ones answer once their work is done.
TEST(Runtime, ACommandWaitingOnBlockingWorkHoldsUpNoOther) {
  const std::size_t workers = frame::shared_runtime().worker_count();
  auto gate = std::make_shared<Gate>();
  auto waiting = std::make_shared<std::atomic<std::size_t>>(0);
  auto handler = [gate, waiting](frame::Invoke inv) {
    if (inv.command() == "t_quick") {
      frame::spawn_command_task(std::move(inv), [](frame::Invoke& i) { i.resolve("quick"); });
    } else if (inv.command() == "t_long") {
      frame::spawn_command_task(std::move(inv), [gate, waiting](frame::Invoke& i) {
        auto work = frame::shared_runtime().spawn_blocking([gate] {
          gate->wait();
          return 7;
        });
        ++*waiting;
        auto done = frame::await_blocking(work);
        i.answer(done ? frame::Result<frame::Json>(*done) : frame::Error{done.error()});
      });
    } else {
      return false;
    }
    return true;
  };
  frame::testing::Harness h{{frame_test::test_context({"t_long", "t_quick"}), handler, nullptr}};
  ASSERT_TRUE(h.started());
  ASSERT_TRUE(h.create_window("main", frame_test::kPanel));

  std::vector<frame::testing::Harness::CallId> long_calls;
  for (std::size_t i = 0; i < workers + 2; ++i) long_calls.push_back(h.invoke_async("t_long"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waiting->load() < long_calls.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(waiting->load(), long_calls.size()) << "long bodies waited for a worker";
  auto quick = h.invoke("t_quick", frame::Json::object(), "main", std::chrono::seconds(30));
  gate->release();
  EXPECT_TRUE(quick.ok) << quick.error;
  EXPECT_EQ(quick.value, "quick");
  for (auto id : long_calls) {
    auto a = h.wait(id, std::chrono::seconds(30));
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, 7);
  }
}

// The workers started in place of waiting ones leave again: once the waits
// are over, no more bodies run at once than the runtime has workers.
TEST(Runtime, BackToItsSizeOnceTheWaitsAreOver) {
  frame::Runtime rt(2);
  auto gate = std::make_shared<Gate>();
  std::vector<std::future<int>> waited;
  for (int i = 0; i < 6; ++i) {
    auto done = std::make_shared<std::promise<int>>();
    waited.push_back(done->get_future());
    rt.spawn([&rt, gate, done] {
      auto work = rt.spawn_blocking([gate] {
        gate->wait();
        return 1;
      });
      done->set_value(*frame::await_blocking(work));
    });
  }
  gate->release();
  for (auto& f : waited) EXPECT_EQ(f.get(), 1);

  // Each body waits (a while at most) for a third to run beside it.
  std::mutex mu;
  std::condition_variable cv;
  int active = 0, most = 0;
  std::vector<std::future<void>> ran;
  for (int i = 0; i < 6; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    ran.push_back(done->get_future());
    rt.spawn([&, done] {
      std::unique_lock lock(mu);
      most = std::max(most, ++active);
      cv.notify_all();
      cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return active > 2; });
      --active;
      done->set_value();
    });
  }
  for (auto& f : ran) f.get();
  EXPECT_EQ(most, 2);
}

TEST(Runtime, ATaskThatThrowsLeavesTheWorkerRunning) {
  frame::Runtime rt(1);
  rt.spawn([] { throw std::runtime_error("x"); });
  std::promise<void> ran;
  rt.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
