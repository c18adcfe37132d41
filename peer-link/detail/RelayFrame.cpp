/*
 * Turns relay frames into bytes and back, and builds the message an endpoint signs to prove its
 * key. Encoding and decoding both ask hasKey() whether the body starts with a key, so the two stay
 * in step. Decoding gets a type byte and a body already cut out by RelayFrameReader, and checks
 * the body's size against its type.
 */
#include "peer-link/detail/RelayFrame.hpp"

#include <algorithm>

namespace halvern::peer_link::detail {
namespace {

constexpr std::string_view kProofLabel = "halvern-relay proof v1";

// A type that carries a key must be listed here, or its key is left out when encoding and stays in
// the payload when decoding.
bool hasKey(RelayFrameType type) {
  return type == RelayFrameType::proof || type == RelayFrameType::send ||
         type == RelayFrameType::receive || type == RelayFrameType::peerGone;
}

}  // namespace

const char* describe(RelayFrameError error) {
  switch (error) {
    case RelayFrameError::unknownType: return "unknown frame type";
    case RelayFrameError::tooLarge: return "frame too large";
    case RelayFrameError::malformed: return "malformed frame";
  }
  return "bad frame";
}

base::Bytes encodeRelayFrame(const RelayFrame& frame) {
  const size_t bodySize = (hasKey(frame.type) ? kRelayKeySize : 0) + frame.payload.size();
  base::Bytes out;
  out.reserve(kRelayFrameHeaderSize + bodySize);
  out.push_back(static_cast<uint8_t>(frame.type));
  // High byte first: a send frame with a 100-byte payload has bodySize 132, written as 00 00 00
  // 84.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(bodySize >> shift));
  }
  if (hasKey(frame.type)) {
    out.insert(out.end(), frame.key.begin(), frame.key.end());
  }
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

std::expected<RelayFrame, RelayFrameError> decodeRelayFrame(uint8_t typeByte, base::ByteView body) {
  // Checked before the cast, so frame.type is one of the named enumerators from here on.
  if (typeByte < 1 || typeByte > 9) {
    return std::unexpected(RelayFrameError::unknownType);
  }
  RelayFrame frame;
  frame.type = static_cast<RelayFrameType>(typeByte);
  if (hasKey(frame.type)) {
    if (body.size() < kRelayKeySize) {
      return std::unexpected(RelayFrameError::malformed);
    }
    std::copy_n(body.begin(), kRelayKeySize, frame.key.begin());
    body = body.subspan(kRelayKeySize);
  }
  // Fixed sizes where the type has one.
  size_t exact = 0;
  bool fixed = true;
  switch (frame.type) {
    case RelayFrameType::challenge: exact = kRelayChallengeSize; break;
    case RelayFrameType::proof: exact = kRelaySignatureSize; break;
    case RelayFrameType::accepted:
    case RelayFrameType::peerGone: exact = 0; break;
    case RelayFrameType::ping:
    case RelayFrameType::pong: exact = kRelayPingSize; break;
    default: fixed = false; break;
  }
  // The key is already cut off: a proof needs 64 bytes left of its 96, peerGone none. Send,
  // receive and refused take any length, zero included.
  if (fixed && body.size() != exact) {
    return std::unexpected(RelayFrameError::malformed);
  }
  frame.payload.assign(body.begin(), body.end());
  return frame;
}

base::Bytes relayProofMessage(base::ByteView challenge) {
  base::Bytes message(kProofLabel.size() + challenge.size());
  std::copy(kProofLabel.begin(), kProofLabel.end(), message.begin());
  std::copy(challenge.begin(), challenge.end(), message.begin() + static_cast<std::ptrdiff_t>(kProofLabel.size()));
  return message;
}

}  // namespace halvern::peer_link::detail
