#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link {

// An endpoint's identity: its 32-byte Ed25519 public key.
class PeerLinkEndpointId {
 public:
  static constexpr size_t kSize = 32;

  // Fails with invalidArgument unless exactly 32 bytes are given.
  [[nodiscard]] static PeerLinkResult<PeerLinkEndpointId> fromBytes(base::ByteView bytes);
  // 64 hex digits, either case.
  [[nodiscard]] static PeerLinkResult<PeerLinkEndpointId> fromHex(std::string_view hex);

  [[nodiscard]] const std::array<uint8_t, kSize>& bytes() const { return bytes_; }
  [[nodiscard]] base::Bytes toBytes() const { return {bytes_.begin(), bytes_.end()}; }
  // 64 lower-case hex digits.
  [[nodiscard]] std::string hex() const;

  friend bool operator==(const PeerLinkEndpointId&, const PeerLinkEndpointId&) = default;

 private:
  explicit PeerLinkEndpointId(const std::array<uint8_t, kSize>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, kSize> bytes_;
};

}  // namespace halvern::peer_link
