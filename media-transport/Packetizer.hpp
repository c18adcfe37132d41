#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/Bytes.hpp"
#include "media-transport/PacketBatch.hpp"
#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::media_transport {

// Cuts one encoded frame into video datagrams and adds, per group of
// consecutive fragments, Reed-Solomon repairs (indices 1 ... r - 1) and an
// XOR repair (index 0), written back to back into a PacketBatch.
class Packetizer {
 public:
  static constexpr int64_t minimumDatagramSize = 19;

  struct PacketizeError {
    enum class Kind { frameTooLarge };
    Kind kind = Kind::frameTooLarge;
    int64_t byteCount = 0;  // the frame's size
    bool operator==(const PacketizeError&) const = default;
  };
  using Result = std::expected<void, PacketizeError>;

  // Datagram sizes below 19 are raised to 19.
  Packetizer(int64_t maxDatagramSize, int64_t fecGroupSize);

  [[nodiscard]] int64_t maxDatagramSize() const { return maxDatagramSize_; }
  void setMaxDatagramSize(int64_t size) { maxDatagramSize_ = std::max(size, minimumDatagramSize); }
  [[nodiscard]] int64_t fecGroupSize() const { return fecGroupSize_; }
  [[nodiscard]] int64_t maxPayloadSize() const { return maxDatagramSize_ - 16; }
  [[nodiscard]] int64_t reedSolomonPayloadSize() const { return maxDatagramSize_ - 18; }
  [[nodiscard]] int64_t maxFrameSize() const { return (maxDatagramSize_ - 16) * 65535; }

  // Fills `batch` with the frame's datagrams. fecGroupSize: the call's group
  // size, else the packetizer's; below 1 means no repair. On frameTooLarge
  // the batch is untouched.
  [[nodiscard]] Result packetize(base::ByteView frame, uint32_t frameSeq, uint8_t display,
                                 viewer_protocol::VideoFlags flags, uint32_t sendTimeMicros,
                                 std::optional<int64_t> fecGroupSize, int64_t fecRepairs, PacketBatch& batch);
  // As above, one byte string per datagram in batch order.
  [[nodiscard]] std::expected<std::vector<base::Bytes>, PacketizeError> packetize(
      base::ByteView frame, uint32_t frameSeq, uint8_t display, viewer_protocol::VideoFlags flags,
      uint32_t sendTimeMicros, std::optional<int64_t> fecGroupSize, int64_t fecRepairs);

 private:
  int64_t maxDatagramSize_;
  int64_t fecGroupSize_;
  base::Bytes padded_;  // the frame's short last fragment, zero-padded
  std::vector<const uint8_t*> groupPayloads_;  // payloads of the group being closed
};

}  // namespace halvern::media_transport
