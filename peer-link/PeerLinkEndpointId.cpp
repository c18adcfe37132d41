/*
 * Converts endpoint ids between raw bytes, hex text and the fixed 32-byte array the class holds.
 * Both parsers check the length first and reach the private constructor only with a full array, so
 * malformed input ends as an invalidArgument result.
 */
#include "peer-link/PeerLinkEndpointId.hpp"

#include <algorithm>

namespace halvern::peer_link {

PeerLinkResult<PeerLinkEndpointId> PeerLinkEndpointId::fromBytes(base::ByteView bytes) {
  if (bytes.size() != kSize) {
    return peerLinkFailure(PeerLinkError::Kind::invalidArgument,
                           "endpoint id must be 32 bytes, got " + std::to_string(bytes.size()));
  }
  std::array<uint8_t, kSize> copy{};
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return PeerLinkEndpointId(copy);
}

PeerLinkResult<PeerLinkEndpointId> PeerLinkEndpointId::fromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() != 2 * kSize) {
    return peerLinkFailure(PeerLinkError::Kind::invalidArgument, "endpoint id must be 64 hex digits");
  }
  std::array<uint8_t, kSize> out{};
  for (size_t i = 0; i < kSize; ++i) {
    // Digit pairs are big-endian: "4f" gives hi 4 and lo 15, stored as 4 << 4 | 15 = 79. A nibble
    // of -1 must be caught before the shift, or it would end up in the key.
    int hi = nibble(hex[2 * i]);
    int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return peerLinkFailure(PeerLinkError::Kind::invalidArgument, "endpoint id is not hex");
    }
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return PeerLinkEndpointId(out);
}

// Always writes lower case, so ids parsed from upper-case text may print differently from their
// input.
std::string PeerLinkEndpointId::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * kSize);
  for (uint8_t b : bytes_) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace halvern::peer_link
