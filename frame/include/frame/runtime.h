// The async runtime: a pool of workers (one per processor by default) for
// command bodies, and a pool of blocking threads that grows on demand for
// work that waits (vault, network, child processes).
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "os/result.h"

namespace frame {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0);  // 0: one per processor
  // Queued tasks still run; then every thread is waited for.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the task on a worker. Tasks run detached; nobody waits for them.
  // After shutdown a task is dropped without running.
  void spawn(std::function<void()> task);

  // Runs f on the blocking pool; the future carries its value or exception.
  // After shutdown f is dropped and the future reports a broken promise.
  template <class F>
  auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    spawn_blocking_erased([task] { (*task)(); });
    return fut;
  }

  // The number of workers that run tasks at once. A worker that waits in a
  // BlockingSection does not count: another one takes its place meanwhile.
  std::size_t worker_count() const;

  // For the end of the process: takes no more work, drops the queued tasks
  // of both pools and waits up to `limit` for every thread to leave. True
  // when none is left (nothing of ours runs any more).
  bool shutdown(std::chrono::milliseconds limit);

  struct Impl;

 private:
  void spawn_blocking_erased(std::function<void()> task);
  std::shared_ptr<Impl> impl_;
};

// The process-wide runtime, made at first use.
Runtime& shared_runtime();

// Marks the calling thread as waiting on blocking work for its lifetime. On
// a runtime worker, another worker is started meanwhile, so a body that
// waits never holds up the others; elsewhere it does nothing.
class BlockingSection {
 public:
  BlockingSection();
  ~BlockingSection();
  BlockingSection(const BlockingSection&) = delete;
  BlockingSection& operator=(const BlockingSection&) = delete;

 private:
  std::shared_ptr<Runtime::Impl> runtime_;
};

// Waits for a blocking task. A task that threw (could not be joined) gives
// an error with the exception's text.
template <class T>
os::Result<T> await_blocking(std::future<T>& fut) {
  try {
    if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      BlockingSection waiting;
      fut.wait();
    }
    return fut.get();
  } catch (const std::exception& e) {
    return os::Error{e.what()};
  } catch (...) {
    return os::Error{"blocking task failed"};
  }
}

// Ends the process with `code` once the shared runtime has stopped: its
// queued work is dropped (those calls stay unanswered) and running work gets
// a short time to end. When every thread of it has left, the process exits
// normally; otherwise it ends at once, without the library clean-up at exit
// that would pull state from under a worker still in the middle of a call.
[[noreturn]] void exit_process(int code);

}  // namespace frame
