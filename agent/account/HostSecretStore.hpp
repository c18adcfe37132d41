#pragma once

// The store the agent uses: the primary store (the Secret Service) while it
// can be used, the fallback (an owner-only file store) once it answered
// "cannot be used here" (-34018). Items found only in the fallback move into
// the primary when read with read(); readOwn() never moves anything.
//
// Thread rule: callable from any thread. The lock guards only the usability
// flag and is never held across a store call.

#include <memory>
#include <mutex>

#include "agent/account/SecretStore.hpp"
#include "base/Logger.hpp"

namespace halvern::agent::account {

class HostSecretStore final : public SecretStore {
 public:
  HostSecretStore(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> legacy,
                  std::shared_ptr<base::LogSink> logSink = nullptr);

  [[nodiscard]] std::expected<std::optional<Bytes>, SecretStoreError> read(const std::string& name) override;
  [[nodiscard]] std::expected<void, SecretStoreError> write(ByteView bytes, const std::string& name) override;
  [[nodiscard]] std::expected<void, SecretStoreError> remove(const std::string& name) override;
  [[nodiscard]] std::expected<std::optional<Bytes>, SecretStoreError> readOwn(const std::string& name) override;

  // Absent: not yet known.
  [[nodiscard]] std::optional<bool> usesDataProtection() const;

 private:
  enum class Outcome { done, primaryUnusable };
  template <typename T>
  struct Attempt {
    Outcome outcome = Outcome::done;
    T value{};
  };
  // Runs `op` on the primary unless it is known unusable; -34018 marks it so.
  template <typename T, typename Op>
  std::expected<Attempt<T>, SecretStoreError> attempt(Op&& op, bool marking);
  void markUnusable();

  std::shared_ptr<SecretStore> primary_;
  std::shared_ptr<SecretStore> legacy_;
  mutable std::mutex lock_;
  std::optional<bool> primaryUsable_;
  base::Logger log_;
};

}  // namespace halvern::agent::account
