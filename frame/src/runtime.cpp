// The async runtime: a fixed set of workers over one task queue, and a
// blocking pool whose threads are started on demand and leave when idle.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/runtime.h"

namespace frame {

namespace {

constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kBlockingIdle = std::chrono::seconds(10);

void run_task(std::function<void()>& task) {
  // A task that throws must not take its thread down.
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "frame: runtime task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "frame: runtime task failed\n");
  }
}

// Blocking threads are detached; each holds the pool, and the runtime's
// destructor waits until the last one has left.
struct BlockingPool {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable gone_cv;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

void blocking_thread(std::shared_ptr<BlockingPool> pool) {
  std::unique_lock lock(pool->mu);
  for (;;) {
    if (!pool->queue.empty()) {
      auto task = std::move(pool->queue.front());
      pool->queue.pop_front();
      lock.unlock();
      run_task(task);
      task = nullptr;
      lock.lock();
      continue;
    }
    if (pool->stopping) break;
    ++pool->idle;
    bool woke = pool->work_cv.wait_for(lock, kBlockingIdle, [&] {
      return !pool->queue.empty() || pool->stopping;
    });
    --pool->idle;
    if (!woke) break;  // idle too long
  }
  --pool->threads;
  pool->gone_cv.notify_all();
}

}  // namespace

struct Runtime::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::vector<std::thread> workers;
  std::shared_ptr<BlockingPool> blocking = std::make_shared<BlockingPool>();

  void worker() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;  // stopping
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run_task(task);
      task = nullptr;
      lock.lock();
    }
  }
};

Runtime::Runtime(std::size_t workers) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  impl_->workers.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] { impl->worker(); });
  }
}

Runtime::~Runtime() {
  // Queued tasks still run; then every thread is waited for.
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  for (auto& t : impl_->workers) t.join();
  auto& pool = impl_->blocking;
  std::unique_lock lock(pool->mu);
  pool->stopping = true;
  pool->work_cv.notify_all();
  pool->gone_cv.wait(lock, [&] { return pool->threads == 0; });
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->queue.push_back(std::move(task));
  }
  impl_->cv.notify_one();
}

void Runtime::spawn_blocking_erased(std::function<void()> task) {
  auto& pool = impl_->blocking;
  std::lock_guard lock(pool->mu);
  pool->queue.push_back(std::move(task));
  // A new thread when every thread is busy (queued work counts as taking an
  // idle thread), up to the cap; beyond it the task waits for a free thread.
  if (pool->idle < pool->queue.size() && pool->threads < kMaxBlockingThreads) {
    ++pool->threads;
    try {
      std::thread(blocking_thread, pool).detach();
    } catch (const std::system_error&) {
      --pool->threads;  // the queued task waits for a running thread
    }
  }
  pool->work_cv.notify_one();
}

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

Runtime& shared_runtime() {
  // Never destroyed: detached command tasks may still run at process exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace frame
