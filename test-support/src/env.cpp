#include "test_support/env.h"

#include "os/system.h"

namespace test_support {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    os::set_env_var(name, *value);
  } else {
    os::unset_env_var(name);
  }
}

}  // namespace

void ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
  saved_.emplace_back(name, os::env_var(name));
  put(name, value);
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
}

}  // namespace test_support
