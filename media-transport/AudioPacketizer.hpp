#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/Bytes.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::media_transport {

using base::ByteView;
using base::Bytes;
using viewer_protocol::WireError;
using viewer_protocol::WireResult;

// Writes audio datagrams: one Opus packet each, followed by as many of the
// three packets before it as the redundancy setting and the datagram size
// allow, so a receiver can fill an isolated loss from the next datagram.
// Buffers are allocated once; writing a datagram allocates nothing.
class AudioPacketizer {
 public:
  static constexpr int64_t maxPacketSize = 1276;  // largest Opus packet

  // `maxDatagramSize` must not be negative.
  AudioPacketizer(int64_t maxDatagramSize, int64_t redundancy);

  [[nodiscard]] int64_t redundancy() const { return redundancy_; }
  void setRedundancy(int64_t value);
  [[nodiscard]] uint8_t epoch() const { return epoch_; }
  // A new epoch empties the history; the same one keeps it.
  void setEpoch(uint8_t epoch);
  [[nodiscard]] uint16_t nextSeq() const { return nextSeq_; }
  [[nodiscard]] int64_t redundancyTrimmed() const { return redundancyTrimmed_; }
  [[nodiscard]] int64_t maxDatagramSize() const { return maxDatagramSize_; }

  // Writes the datagram for `packet` and calls `consume(ByteView)` with it;
  // the view is valid only during the call. Returns what `consume` returns.
  // A packet above 1276 bytes, or one that does not fit the datagram with
  // its 14 fixed bytes, fails with tooLarge (its length) and changes nothing.
  template <typename F>
  auto packetize(ByteView packet, uint32_t captureMicros, uint32_t videoLagMicros, uint8_t frameUnits,
                 bool discontinuity, F&& consume) -> WireResult<std::invoke_result_t<F, ByteView>> {
    auto length = write(packet, captureMicros, videoLagMicros, frameUnits, discontinuity);
    if (!length) return std::unexpected(length.error());
    const ByteView datagram(output_.data(), *length);
    if constexpr (std::is_void_v<std::invoke_result_t<F, ByteView>>) {
      std::forward<F>(consume)(datagram);
      return {};
    } else {
      return std::forward<F>(consume)(datagram);
    }
  }

  // The same, returning a copy of the datagram.
  [[nodiscard]] WireResult<Bytes> packetize(ByteView packet, uint32_t captureMicros, uint32_t videoLagMicros,
                                            uint8_t frameUnits, bool discontinuity);

 private:
  static constexpr int kHistory = 3;

  WireResult<size_t> write(ByteView packet, uint32_t captureMicros, uint32_t videoLagMicros, uint8_t frameUnits,
                           bool discontinuity);

  int64_t maxDatagramSize_;
  int64_t redundancy_;
  uint8_t epoch_ = 0;
  uint16_t nextSeq_ = 0;
  int64_t redundancyTrimmed_ = 0;
  std::array<uint8_t, kHistory * maxPacketSize> history_{};
  std::array<int64_t, kHistory> historyLengths_{};
  int64_t historyHead_ = 0;
  int64_t historyCount_ = 0;
  Bytes output_;
};

}  // namespace halvern::media_transport
