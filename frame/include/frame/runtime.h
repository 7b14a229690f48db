// The async runtime: a pool of workers (one per processor by default) for
// command bodies, and a pool of blocking threads that grows on demand for
// work that waits (vault, network, child processes).
#pragma once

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
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the task on a worker. Tasks run detached; nobody waits for them.
  void spawn(std::function<void()> task);

  // Runs f on the blocking pool; the future carries its value or exception.
  template <class F>
  auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    spawn_blocking_erased([task] { (*task)(); });
    return fut;
  }

  std::size_t worker_count() const;

 private:
  void spawn_blocking_erased(std::function<void()> task);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide runtime, made at first use.
Runtime& shared_runtime();

// Waits for a blocking task. A task that threw (could not be joined) gives
// an error with the exception's text.
template <class T>
os::Result<T> await_blocking(std::future<T>& fut) {
  try {
    return fut.get();
  } catch (const std::exception& e) {
    return os::Error{e.what()};
  } catch (...) {
    return os::Error{"blocking task failed"};
  }
}

}  // namespace frame
