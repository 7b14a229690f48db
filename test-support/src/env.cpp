#include "test_support/env.h"

#include "os/system.h"

#if !defined(_WIN32)
extern char** environ;
#endif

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

#if !defined(_WIN32)
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}
#endif

}  // namespace test_support
