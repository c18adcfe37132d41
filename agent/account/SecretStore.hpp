#pragma once

// The narrow interface through which every secret of the agent is read and
// written: an item is named by a text and holds bytes; absence is a normal
// result. All operations are synchronous and blocking and may be called from
// any thread (each implementation says what it serialises).

#include <expected>
#include <optional>
#include <string>

#include "agent/account/SecretStoreError.hpp"
#include "base/Bytes.hpp"

namespace halvern::agent::account {

using base::Bytes;
using base::ByteView;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  [[nodiscard]] virtual std::expected<std::optional<Bytes>, SecretStoreError> read(const std::string& name) = 0;
  // Replaces any item of that name. A failed write leaves the old value.
  [[nodiscard]] virtual std::expected<void, SecretStoreError> write(ByteView bytes, const std::string& name) = 0;
  // Removing an absent item succeeds.
  [[nodiscard]] virtual std::expected<void, SecretStoreError> remove(const std::string& name) = 0;
  // Reads without ever moving an item between stores.
  [[nodiscard]] virtual std::expected<std::optional<Bytes>, SecretStoreError> readOwn(const std::string& name) {
    return read(name);
  }
};

}  // namespace halvern::agent::account
