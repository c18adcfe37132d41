#pragma once

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "agent/account/SecretStore.hpp"

namespace halvern::agent::account {

// Items in memory, with failures that can be set: where no keychain is
// wanted. `items` is guarded by its mutex; `failure` and `failingReads` are
// set before the store is shared.
class InMemorySecretStore final : public SecretStore {
 public:
  [[nodiscard]] std::expected<std::optional<Bytes>, SecretStoreError> read(const std::string& name) override;
  [[nodiscard]] std::expected<void, SecretStoreError> write(ByteView bytes, const std::string& name) override;
  [[nodiscard]] std::expected<void, SecretStoreError> remove(const std::string& name) override;

  // Sorted ascending.
  [[nodiscard]] std::vector<std::string> keys() const;

  // With failingReads empty: every operation fails with it. Otherwise only
  // reads of the listed names fail with it.
  std::optional<SecretStoreError> failure;
  // Without `failure`, reads of these names fail as locked (-25308).
  std::set<std::string> failingReads;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Bytes> items_;
};

}  // namespace halvern::agent::account
