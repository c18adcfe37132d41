/*
 * Keeps secrets in a map under one mutex, for use without a keychain. Read, write and remove
 * consult the two failure settings before taking the lock, so changing those settings while
 * another thread is calling in is a data race.
 */
#include "agent/account/InMemorySecretStore.hpp"

namespace halvern::agent::account {

std::expected<std::optional<Bytes>, SecretStoreError> InMemorySecretStore::read(const std::string& name) {
  if (!failure && failingReads.contains(name)) {
    return std::unexpected(SecretStoreError::keychain(SecretStoreError::interactionNotAllowed));
  }
  if (failure && (failingReads.empty() || failingReads.contains(name))) return std::unexpected(*failure);
  std::lock_guard lock(mutex_);
  const auto it = items_.find(name);
  // Absence is a success holding an empty optional, which callers can tell from an error.
  if (it == items_.end()) return std::optional<Bytes>{};
  return std::optional<Bytes>{it->second};
}

std::expected<void, SecretStoreError> InMemorySecretStore::write(ByteView bytes, const std::string& name) {
  if (failure && failingReads.empty()) return std::unexpected(*failure);
  std::lock_guard lock(mutex_);
  items_[name] = Bytes(bytes.begin(), bytes.end());
  return {};
}

std::expected<void, SecretStoreError> InMemorySecretStore::remove(const std::string& name) {
  if (failure && failingReads.empty()) return std::unexpected(*failure);
  std::lock_guard lock(mutex_);
  items_.erase(name);
  return {};
}

// Ignores both failure settings, so the contents can be inspected while operations are set to
// fail.
std::vector<std::string> InMemorySecretStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, _] : items_) out.push_back(name);
  return out;
}

}  // namespace halvern::agent::account
