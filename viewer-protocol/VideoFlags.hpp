#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

// Flag bits of a video frame, one byte on the wire. Unknown bits are kept.
struct VideoFlags {
  uint8_t rawValue = 0;

  static const VideoFlags keyframe;
  static const VideoFlags chroma444;
  static const VideoFlags refinement;
  static const VideoFlags retransmission;  // the datagram is a resent copy
  static const VideoFlags recoveryPoint;

  [[nodiscard]] constexpr bool contains(VideoFlags other) const {
    return (rawValue & other.rawValue) == other.rawValue;
  }
  constexpr void insert(VideoFlags other) { rawValue = static_cast<uint8_t>(rawValue | other.rawValue); }
  constexpr void remove(VideoFlags other) { rawValue = static_cast<uint8_t>(rawValue & ~other.rawValue); }
  [[nodiscard]] constexpr VideoFlags operator|(VideoFlags other) const {
    return VideoFlags{static_cast<uint8_t>(rawValue | other.rawValue)};
  }
  bool operator==(const VideoFlags&) const = default;
};

inline constexpr VideoFlags VideoFlags::keyframe{0x01};
inline constexpr VideoFlags VideoFlags::chroma444{0x02};
inline constexpr VideoFlags VideoFlags::refinement{0x04};
inline constexpr VideoFlags VideoFlags::retransmission{0x08};
inline constexpr VideoFlags VideoFlags::recoveryPoint{0x10};

}  // namespace halvern::viewer_protocol
