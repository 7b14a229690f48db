// Keeps exceptions inside a command body: whatever escapes the work answers
// its text instead of unwinding into the framework.
#pragma once

#include <exception>
#include <utility>

#include "frame/frame.h"

namespace shell {

template <class F>
void run_guarded(frame::Invoke& invoke, F&& work) {
  try {
    std::forward<F>(work)();
  } catch (const std::exception& e) {
    invoke.reject(e.what());
  } catch (...) {
    invoke.reject("internal error");
  }
}

}  // namespace shell
