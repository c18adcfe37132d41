#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "base/Bytes.hpp"

namespace halvern::peer_link::detail {

// The framed protocol spoken on a relay connection after the HTTP upgrade.
// Every frame: a type byte, a 4-byte big-endian body length, the body.
enum class RelayFrameType : uint8_t {
  challenge = 1,  // server -> client: 32 fresh random bytes
  proof = 2,      // client -> server: 32-byte public key, 64-byte Ed25519 signature
  accepted = 3,   // server -> client: the proof holds; empty body
  send = 4,       // client -> server: 32-byte destination key, payload
  receive = 5,    // server -> client: 32-byte source key, payload
  peerGone = 6,   // server -> client: 32-byte key of a peer that left
  ping = 7,       // either way: 8 bytes, answered by a pong with the same bytes
  pong = 8,
  refused = 9,    // server -> client before closing: a reason text
};

inline constexpr size_t kRelayFrameHeaderSize = 5;
inline constexpr size_t kRelayKeySize = 32;
inline constexpr size_t kRelayChallengeSize = 32;
inline constexpr size_t kRelaySignatureSize = 64;
inline constexpr size_t kRelayPingSize = 8;

using RelayKey = std::array<uint8_t, kRelayKeySize>;

// One decoded frame. `key` holds the key of proof, send, receive and
// peerGone frames; `payload` the rest of the body (the challenge bytes, the
// signature, the forwarded packet, the ping bytes or the reason text).
struct RelayFrame {
  RelayFrameType type = RelayFrameType::ping;
  RelayKey key{};
  base::Bytes payload;

  friend bool operator==(const RelayFrame&, const RelayFrame&) = default;
};

// Why bytes are not a valid frame; the connection is closed on any of them.
enum class RelayFrameError {
  unknownType,
  tooLarge,   // the body length is over the reader's bound
  malformed,  // the body does not fit its type
};

[[nodiscard]] const char* describe(RelayFrameError error);

// The frame's bytes, header included.
[[nodiscard]] base::Bytes encodeRelayFrame(const RelayFrame& frame);
// A frame from its type byte and body.
[[nodiscard]] std::expected<RelayFrame, RelayFrameError> decodeRelayFrame(uint8_t type, base::ByteView body);

// The bytes an endpoint signs to prove its key: a fixed label and the
// server's challenge.
[[nodiscard]] base::Bytes relayProofMessage(base::ByteView challenge);

}  // namespace halvern::peer_link::detail
