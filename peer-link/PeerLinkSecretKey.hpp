#pragma once

#include <array>
#include <cstdint>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkEndpointId.hpp"
#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link {

// An endpoint's 32-byte Ed25519 secret key (the seed) with its public key.
// The secret bytes never appear in any text this type produces.
class PeerLinkSecretKey {
 public:
  static constexpr size_t kSize = 32;

  // A fresh key from the system's key-grade random source.
  [[nodiscard]] static PeerLinkSecretKey generate();
  // Fails with invalidArgument unless exactly 32 bytes are given.
  [[nodiscard]] static PeerLinkResult<PeerLinkSecretKey> fromBytes(base::ByteView bytes);

  PeerLinkSecretKey(const PeerLinkSecretKey&) = default;
  PeerLinkSecretKey& operator=(const PeerLinkSecretKey&) = default;
  ~PeerLinkSecretKey();

  // The secret itself, for the caller's own secure storage.
  [[nodiscard]] const std::array<uint8_t, kSize>& secretBytes() const { return secret_; }
  [[nodiscard]] const PeerLinkEndpointId& publicKey() const { return public_; }

 private:
  PeerLinkSecretKey(const std::array<uint8_t, kSize>& secret, const PeerLinkEndpointId& pub)
      : secret_(secret), public_(pub) {}
  std::array<uint8_t, kSize> secret_;
  PeerLinkEndpointId public_;
};

}  // namespace halvern::peer_link
