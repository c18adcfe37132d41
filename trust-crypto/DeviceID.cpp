/*
 * Derives device ids by hashing identity keys, accepts ready-made ones after a length check, and
 * offers them as hex text or as hash-table keys.
 */
#include "trust-crypto/DeviceID.hpp"

#include <cstring>

#include "trust-crypto/Hex.hpp"
#include "trust-crypto/Sha256.hpp"

namespace halvern::trust_crypto {

DeviceID DeviceID::of(base::ByteView identityKey) { return DeviceID(toBytes(sha256(identityKey))); }

ChainResult<DeviceID> DeviceID::fromRaw(base::ByteView raw) {
  if (raw.size() != 32) return std::unexpected(ChainError::malformed("device id length " + std::to_string(raw.size())));
  return DeviceID(base::Bytes(raw.begin(), raw.end()));
}

std::string DeviceID::description() const { return Hex::encode(bytes_); }

}  // namespace halvern::trust_crypto

size_t std::hash<halvern::trust_crypto::DeviceID>::operator()(const halvern::trust_crypto::DeviceID& id) const noexcept {
  // The bytes are a SHA-256 digest: any 8 of them hash well.
  size_t h = 0;
  // With an 8-byte size_t the first 8 bytes are used; min keeps the copy inside the id should it
  // be shorter, leaving the rest of h zero.
  std::memcpy(&h, id.bytes().data(), std::min(sizeof h, id.bytes().size()));
  return h;
}
