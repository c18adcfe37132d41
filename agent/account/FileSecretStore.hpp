#pragma once

// The fallback store where no Secret Service runs: one owner-only file per
// item in a private folder (0700), each written atomically. The bytes are
// NOT encrypted at rest; only the file modes protect them.
//
// Thread rule: callable from any thread; calls are serialised by the store.

#include <mutex>

#include "agent/account/SecretStore.hpp"

namespace halvern::agent::account {

class FileSecretStore final : public SecretStore {
 public:
  // `folder` is made private (created 0700) on first write.
  explicit FileSecretStore(std::string folder);

  [[nodiscard]] std::expected<std::optional<Bytes>, SecretStoreError> read(const std::string& name) override;
  [[nodiscard]] std::expected<void, SecretStoreError> write(ByteView bytes, const std::string& name) override;
  [[nodiscard]] std::expected<void, SecretStoreError> remove(const std::string& name) override;

  // The file of an item: the folder, "/", the name's bytes in lower-case hex.
  [[nodiscard]] std::string pathOf(const std::string& name) const;

 private:
  std::string folder_;
  std::mutex mutex_;
};

}  // namespace halvern::agent::account
