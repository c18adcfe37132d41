#pragma once

#include <cstdint>
#include <string>

namespace halvern::agent::account {

// A secret store call that failed with this status. Statuses keep the
// keychain's numbering, which the rest of the agent branches on.
struct SecretStoreError {
  int32_t status = 0;

  static constexpr int32_t itemNotFound = -25300;
  static constexpr int32_t interactionNotAllowed = -25308;  // locked
  static constexpr int32_t missingEntitlement = -34018;     // this store cannot be used here
  static constexpr int32_t ioFailure = -36;                 // the fallback file could not be written or read

  [[nodiscard]] static SecretStoreError keychain(int32_t status) { return {status}; }
  // "keychain(-25308)".
  [[nodiscard]] std::string describe() const { return "keychain(" + std::to_string(status) + ")"; }
  bool operator==(const SecretStoreError&) const = default;
};

}  // namespace halvern::agent::account
