#include "os/memory_vault.h"

namespace os {

Result<VaultSecret> MemoryVault::load(const VaultEntry& entry) {
  std::lock_guard lock(m_);
  ++calls_;
  if (failure_) return error(*failure_);
  auto it = items_.find({entry.service, entry.account});
  if (it == items_.end()) return VaultSecret{};
  return VaultSecret{VaultLoad::Found, it->second};
}

Status MemoryVault::store(const VaultEntry& entry, const std::string& secret) {
  std::lock_guard lock(m_);
  ++calls_;
  if (failure_) return error(*failure_);
  items_[{entry.service, entry.account}] = secret;
  return {};
}

Status MemoryVault::remove(const VaultEntry& entry) {
  std::lock_guard lock(m_);
  ++calls_;
  if (failure_) return error(*failure_);
  items_.erase({entry.service, entry.account});
  return {};
}

void MemoryVault::fail_with(std::string message) {
  std::lock_guard lock(m_);
  failure_ = std::move(message);
}

void MemoryVault::stop_failing() {
  std::lock_guard lock(m_);
  failure_.reset();
}

void MemoryVault::put(const VaultEntry& entry, std::string secret) {
  std::lock_guard lock(m_);
  items_[{entry.service, entry.account}] = std::move(secret);
}

std::optional<std::string> MemoryVault::get(const VaultEntry& entry) const {
  std::lock_guard lock(m_);
  auto it = items_.find({entry.service, entry.account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryVault::clear() {
  std::lock_guard lock(m_);
  items_.clear();
}

std::size_t MemoryVault::size() const {
  std::lock_guard lock(m_);
  return items_.size();
}

std::size_t MemoryVault::calls() const {
  std::lock_guard lock(m_);
  return calls_;
}

}  // namespace os
