#pragma once

#include <array>
#include <cstdint>

#include "base/Bytes.hpp"
#include "viewer-protocol/AudioPacketHeader.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// An audio datagram parsed in place: where each packet lies in the buffer it
// was parsed from. Holds no bytes; the caller keeps the buffer.
struct AudioDatagramView {
  AudioPacketHeader header;
  int packetCount = 0;  // 1 to 4
  // From the datagram's first byte; entries from packetCount on are 0.
  std::array<int, 4> offsets{};
  std::array<int, 4> lengths{};

  // Fails with truncated under 14 bytes or when a packet runs past the end,
  // unknownType for a first byte other than 4, invalidValue for frameUnits 0.
  [[nodiscard]] static WireResult<AudioDatagramView> parse(base::ByteView datagram);

  // Packet i (0 <= i < packetCount) within the datagram it was parsed from.
  [[nodiscard]] base::ByteView range(base::ByteView datagram, int i) const {
    return datagram.subspan(static_cast<size_t>(offsets[static_cast<size_t>(i)]),
                            static_cast<size_t>(lengths[static_cast<size_t>(i)]));
  }

  bool operator==(const AudioDatagramView&) const = default;
};

}  // namespace halvern::viewer_protocol
