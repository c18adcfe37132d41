#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvern::browser_webrtc::stack::detail {

// RFC 8831/8832 payload protocol identifiers.
inline constexpr uint32_t kPpidDcep = 50;
inline constexpr uint32_t kPpidString = 51;
inline constexpr uint32_t kPpidBinaryPartial = 52;  // deprecated, still accepted
inline constexpr uint32_t kPpidBinary = 53;
inline constexpr uint32_t kPpidStringPartial = 54;  // deprecated, still accepted
inline constexpr uint32_t kPpidStringEmpty = 56;
inline constexpr uint32_t kPpidBinaryEmpty = 57;

inline constexpr uint8_t kDcepAck = 0x02;
inline constexpr uint8_t kDcepOpen = 0x03;

// DATA_CHANNEL_OPEN (RFC 8832 5.1).
struct DcepOpen {
  uint8_t channelType = 0;  // 0x80 bit: unordered; low bits: 0 reliable, 1 rexmit, 2 timed
  uint16_t priority = 0;
  uint32_t reliability = 0;
  std::string label;
  std::string protocol;

  [[nodiscard]] bool unordered() const { return (channelType & 0x80) != 0; }
  [[nodiscard]] uint8_t reliabilityKind() const { return channelType & 0x7F; }
};

// Nothing when the message is not a well-formed OPEN.
[[nodiscard]] std::optional<DcepOpen> parseDcepOpen(std::span<const uint8_t> message);
[[nodiscard]] std::vector<uint8_t> writeDcepOpen(const DcepOpen& open);

}  // namespace halvern::browser_webrtc::stack::detail
