#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "viewer-protocol/AudioDatagram.hpp"
#include "viewer-protocol/AudioReport.hpp"
#include "viewer-protocol/ByteWriter.hpp"
#include "viewer-protocol/CursorPosition.hpp"
#include "viewer-protocol/DatagramType.hpp"
#include "viewer-protocol/FECRepairHeader.hpp"
#include "viewer-protocol/InputEvent.hpp"
#include "viewer-protocol/Nack.hpp"
#include "viewer-protocol/Ping.hpp"
#include "viewer-protocol/PointerState.hpp"
#include "viewer-protocol/TransportFeedback.hpp"
#include "viewer-protocol/VideoFragmentHeader.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// One viewer datagram of any kind, and its codec. XOR and Reed-Solomon
// repairs share the Fec case and differ by header.repairIndex.
struct Datagram {
  struct Video {
    VideoFragmentHeader header;
    base::Bytes payload;  // may be empty
    bool operator==(const Video&) const = default;
  };
  struct Fec {
    FECRepairHeader header;
    base::Bytes parity;
    bool operator==(const Fec&) const = default;
  };
  struct InputBatch {
    uint32_t seq = 0;
    std::vector<InputEvent> events;
    bool operator==(const InputBatch&) const = default;
  };
  using Value = std::variant<Video, Fec, CursorPosition, AudioDatagram, TransportFeedback, Ping, Nack,
                             PointerState, InputBatch, AudioReport>;

  Value value;

  Datagram() : value(Ping{}) {}
  template <typename T>
    requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Datagram>)
  Datagram(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit by design

  // The type byte this datagram is written with.
  [[nodiscard]] DatagramType type() const;

  // The datagram's bytes. Fails only where a value cannot be carried whole:
  // an input event text above 65,535 bytes, an audio packet above 65,535
  // bytes (tooLarge). Sample, entry and packet counts above the format's
  // caps are cut to the cap. Does not limit the total length.
  [[nodiscard]] WireResult<base::Bytes> encoded() const;
  // As encoded(), appending to a writer; on failure discard the writer.
  [[nodiscard]] WireResult<void> encode(ByteWriter& writer) const;
  // Parses one received datagram.
  [[nodiscard]] static WireResult<Datagram> decode(base::ByteView bytes);

  bool operator==(const Datagram&) const = default;
};

}  // namespace halvern::viewer_protocol
