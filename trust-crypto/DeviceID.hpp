#pragma once

#include <compare>
#include <functional>
#include <string>

#include "base/Bytes.hpp"
#include "trust-crypto/ChainError.hpp"

namespace halvern::trust_crypto {

// A device chain's identifier of a device: SHA-256 of its identity key.
// Ordered lexicographically over the unsigned bytes (a proper prefix first).
class DeviceID {
 public:
  [[nodiscard]] static DeviceID of(base::ByteView identityKey);
  // Exactly 32 bytes; otherwise malformed "device id length N".
  [[nodiscard]] static ChainResult<DeviceID> fromRaw(base::ByteView raw);

  [[nodiscard]] const base::Bytes& bytes() const { return bytes_; }
  // Lower-case hex, 64 characters.
  [[nodiscard]] std::string description() const;

  bool operator==(const DeviceID&) const = default;
  std::strong_ordering operator<=>(const DeviceID& other) const { return bytes_ <=> other.bytes_; }

 private:
  explicit DeviceID(base::Bytes bytes) : bytes_(std::move(bytes)) {}
  base::Bytes bytes_;
};

}  // namespace halvern::trust_crypto

template <>
struct std::hash<halvern::trust_crypto::DeviceID> {
  size_t operator()(const halvern::trust_crypto::DeviceID& id) const noexcept;
};
