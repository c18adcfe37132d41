#pragma once

#include <cstddef>
#include <cstdint>

namespace halvern::browser_webrtc::stun {

inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kIntegritySize = 20;    // HMAC-SHA1
inline constexpr size_t kIntegrityAttrSize = 24;  // with its attribute header
inline constexpr size_t kFingerprintAttrSize = 8;
// FINGERPRINT is the CRC-32 of the message XOR this value ("STUN").
inline constexpr uint32_t kFingerprintXor = 0x5354554E;

// Methods.
inline constexpr uint16_t kBinding = 0x001;
inline constexpr uint16_t kAllocate = 0x003;
inline constexpr uint16_t kRefresh = 0x004;
inline constexpr uint16_t kSend = 0x006;
inline constexpr uint16_t kData = 0x007;
inline constexpr uint16_t kCreatePermission = 0x008;
inline constexpr uint16_t kChannelBind = 0x009;

// Classes, as the bits they occupy in the message type.
enum class MessageClass : uint16_t {
  request = 0x000,
  indication = 0x010,
  success = 0x100,
  error = 0x110,
};

// Attribute types.
namespace attr {
inline constexpr uint16_t kMappedAddress = 0x0001;
inline constexpr uint16_t kUsername = 0x0006;
inline constexpr uint16_t kMessageIntegrity = 0x0008;
inline constexpr uint16_t kErrorCode = 0x0009;
inline constexpr uint16_t kUnknownAttributes = 0x000A;
inline constexpr uint16_t kChannelNumber = 0x000C;
inline constexpr uint16_t kLifetime = 0x000D;
inline constexpr uint16_t kXorPeerAddress = 0x0012;
inline constexpr uint16_t kData = 0x0013;
inline constexpr uint16_t kRealm = 0x0014;
inline constexpr uint16_t kNonce = 0x0015;
inline constexpr uint16_t kXorRelayedAddress = 0x0016;
inline constexpr uint16_t kRequestedTransport = 0x0019;
inline constexpr uint16_t kXorMappedAddress = 0x0020;
inline constexpr uint16_t kPriority = 0x0024;
inline constexpr uint16_t kUseCandidate = 0x0025;
inline constexpr uint16_t kSoftware = 0x8022;
inline constexpr uint16_t kFingerprint = 0x8028;
inline constexpr uint16_t kIceControlled = 0x8029;
inline constexpr uint16_t kIceControlling = 0x802A;
}  // namespace attr

// The message type of a method and class: the class bits sit at 4 and 8,
// the method's 12 bits around them.
[[nodiscard]] constexpr uint16_t messageType(uint16_t method, MessageClass cls) {
  return static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                               static_cast<uint16_t>(cls));
}
[[nodiscard]] constexpr uint16_t methodOf(uint16_t type) {
  return static_cast<uint16_t>((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
}
[[nodiscard]] constexpr MessageClass classOf(uint16_t type) { return static_cast<MessageClass>(type & 0x0110); }

}  // namespace halvern::browser_webrtc::stun
