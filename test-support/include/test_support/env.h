// Environment variables set for one scope.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Sets (or, with none, unsets) variables for the scope, then puts each back
// as it was, the last set first.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, std::optional<std::string> value) { set(name, std::move(value)); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

#if !defined(_WIN32)
// This process's environment with `overrides` laid over it, as NAME=value
// texts for a child's environment vector.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides);
#endif

}  // namespace test_support
