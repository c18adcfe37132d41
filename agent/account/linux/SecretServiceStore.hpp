#pragma once

// The keychain of this platform: generic secrets in the Secret Service's
// default collection, named by the attributes "service" and "account"
// through libsecret, on a service proxy of its own (never libsecret's shared
// one). With no session bus address at all it reports -34018.
//
// Statuses: no Secret Service on the bus -34018 (the store cannot be used
// here), a locked collection -25308, any other failure -26276. A write
// replaces the item in place: the old value is never deleted first.
//
// Thread rule: callable from any thread; calls are serialised by the store.

#include <memory>
#include <mutex>

#include "agent/account/SecretStore.hpp"

namespace halvern::agent::account {

class SecretServiceStore final : public SecretStore {
 public:
  static constexpr int32_t otherFailure = -26276;

  explicit SecretServiceStore(std::string service);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  [[nodiscard]] std::expected<std::optional<Bytes>, SecretStoreError> read(const std::string& name) override;
  [[nodiscard]] std::expected<void, SecretStoreError> write(ByteView bytes, const std::string& name) override;
  [[nodiscard]] std::expected<void, SecretStoreError> remove(const std::string& name) override;

 private:
  struct Impl;
  std::mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvern::agent::account
