#pragma once

#include <vector>

#include "base/Bytes.hpp"
#include "viewer-protocol/AudioPacketHeader.hpp"
#include "viewer-protocol/ByteWriter.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// An audio datagram (type 4): the newest packet first, then up to three
// earlier ones again (packet k is number seq - k, wrapping).
struct AudioDatagram {
  static constexpr int maxPackets = AudioPacketHeader::maxRedundancy + 1;

  AudioPacketHeader header;
  std::vector<base::Bytes> packets;

  // Appends the datagram, type byte included. Packets past the fourth are
  // left out; no packets are written as one empty packet. A packet above
  // 65,535 bytes cannot be carried whole and fails with tooLarge (its
  // length), writing nothing.
  [[nodiscard]] WireResult<void> encode(ByteWriter& writer) const;
  // Reads a whole datagram, copying the packets out.
  [[nodiscard]] static WireResult<AudioDatagram> decode(base::ByteView datagram);

  bool operator==(const AudioDatagram&) const = default;
};

}  // namespace halvern::viewer_protocol
