// The async runtime: a set of workers over one task queue, and a blocking
// pool whose threads are started on demand and leave when idle.
//
// A body that waits for blocking work (BlockingSection, await_blocking) does
// not hold a worker's place: while it waits another worker is started, and
// once it is back the first worker to find the runtime one over its size
// leaves. So the runtime always has its full number of workers free to run
// bodies, however many bodies wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "frame/runtime.h"

namespace frame {

namespace {

constexpr std::size_t kMaxBlockingThreads = 512;
// Workers started in place of waiting ones; past it a waiting body keeps its
// worker.
constexpr std::size_t kMaxWorkerThreads = 512;
constexpr auto kBlockingIdle = std::chrono::seconds(10);
// How long work that runs at exit may take to end before the process goes.
constexpr auto kExitLimit = std::chrono::milliseconds(1000);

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

bool start_detached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Blocking threads are detached; each holds the pool, and the runtime waits
// until the last one has left.
struct BlockingPool {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable gone_cv;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  bool closed = false;  // shut down: new work is dropped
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

std::atomic<Runtime*> g_shared_runtime{nullptr};

}  // namespace

struct Runtime::Impl : std::enable_shared_from_this<Runtime::Impl> {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable gone_cv;
  std::deque<std::function<void()>> queue;
  std::size_t size = 1;     // workers free to run bodies
  std::size_t threads = 0;  // worker threads alive
  std::size_t waiting = 0;  // of them, inside a BlockingSection
  bool stopping = false;    // threads leave once the queue is empty
  bool closed = false;      // shut down: new work is dropped
  std::shared_ptr<BlockingPool> blocking = std::make_shared<BlockingPool>();

  void start_worker_locked() {
    ++threads;
    if (!start_detached([self = shared_from_this()] { self->worker(); })) --threads;
  }

  void worker();
  void enter_wait();
  void leave_wait();
};

namespace {

// The runtime whose worker this thread is, and how deep it is in blocking
// sections (only the outermost one counts).
thread_local Runtime::Impl* t_worker_of = nullptr;
thread_local int t_wait_depth = 0;

}  // namespace

void Runtime::Impl::worker() {
  t_worker_of = this;
  std::unique_lock lock(mu);
  for (;;) {
    // One over the size since a waiting worker came back: this one leaves.
    if (threads - waiting > size) break;
    if (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run_task(task);
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping) break;
    work_cv.wait(lock);
  }
  --threads;
  // A wake-up meant for a queued task may have reached this worker.
  if (!queue.empty()) work_cv.notify_one();
  gone_cv.notify_all();
  t_worker_of = nullptr;
}

void Runtime::Impl::enter_wait() {
  std::lock_guard lock(mu);
  ++waiting;
  if (!stopping && threads - waiting < size && threads < kMaxWorkerThreads) start_worker_locked();
}

void Runtime::Impl::leave_wait() {
  std::lock_guard lock(mu);
  --waiting;
  if (threads - waiting > size) work_cv.notify_one();  // an idle worker leaves
}

BlockingSection::BlockingSection() {
  if (!t_worker_of || t_wait_depth++ > 0) return;
  runtime_ = t_worker_of->shared_from_this();
  runtime_->enter_wait();
}

BlockingSection::~BlockingSection() {
  if (!t_worker_of) return;
  --t_wait_depth;
  if (runtime_) runtime_->leave_wait();
}

Runtime::Runtime(std::size_t workers) : impl_(std::make_shared<Impl>()) {
  if (workers == 0) workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  std::lock_guard lock(impl_->mu);
  impl_->size = workers;
  for (std::size_t i = 0; i < workers; ++i) impl_->start_worker_locked();
}

Runtime::~Runtime() {
  {
    std::unique_lock lock(impl_->mu);
    impl_->stopping = true;
    impl_->work_cv.notify_all();
    impl_->gone_cv.wait(lock, [&] { return impl_->threads == 0; });
  }
  auto& pool = impl_->blocking;
  std::unique_lock lock(pool->mu);
  pool->stopping = true;
  pool->work_cv.notify_all();
  pool->gone_cv.wait(lock, [&] { return pool->threads == 0; });
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;  // the task is dropped after the lock is released
    impl_->queue.push_back(std::move(task));
  }
  impl_->work_cv.notify_one();
}

void Runtime::spawn_blocking_erased(std::function<void()> task) {
  auto& pool = impl_->blocking;
  std::lock_guard lock(pool->mu);
  if (pool->closed) return;
  pool->queue.push_back(std::move(task));
  // A new thread when every thread is busy (queued work counts as taking an
  // idle thread), up to the cap; beyond it the task waits for a free thread.
  if (pool->idle < pool->queue.size() && pool->threads < kMaxBlockingThreads) {
    ++pool->threads;
    if (!start_detached([pool] { blocking_thread(pool); })) {
      --pool->threads;  // the queued task waits for a running thread
    }
  }
  pool->work_cv.notify_one();
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->size;
}

bool Runtime::shutdown(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::deque<std::function<void()>> dropped, dropped_blocking;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = impl_->closed = true;
    dropped.swap(impl_->queue);
  }
  impl_->work_cv.notify_all();
  auto& pool = impl_->blocking;
  {
    std::lock_guard lock(pool->mu);
    pool->stopping = pool->closed = true;
    dropped_blocking.swap(pool->queue);
  }
  pool->work_cv.notify_all();
  // Outside the locks: a dropped blocking task breaks its future, which lets
  // a body waiting for it go on and end; a dropped body gives up its answer.
  dropped_blocking.clear();
  dropped.clear();

  bool workers_gone, blocking_gone;
  {
    std::unique_lock lock(impl_->mu);
    workers_gone = impl_->gone_cv.wait_until(lock, deadline, [&] { return impl_->threads == 0; });
  }
  {
    std::unique_lock lock(pool->mu);
    blocking_gone = pool->gone_cv.wait_until(lock, deadline, [&] { return pool->threads == 0; });
  }
  return workers_gone && blocking_gone;
}

Runtime& shared_runtime() {
  // Never destroyed: detached command tasks may still run at process exit,
  // which exit_process deals with.
  static Runtime* runtime = [] {
    auto* made = new Runtime();
    g_shared_runtime.store(made);
    return made;
  }();
  return *runtime;
}

void exit_process(int code) {
  bool quiet = true;
  if (Runtime* runtime = g_shared_runtime.load()) quiet = runtime->shutdown(kExitLimit);
  if (quiet) std::exit(code);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace frame
