#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/Bytes.hpp"
#include "viewer-protocol/InputEvent.hpp"
#include "viewer-protocol/PointerState.hpp"

namespace halvern::media_transport {

// The viewer's side of input: coalesces pointer motion, numbers each batch
// and pointer state, and returns what to send. Relative motion travels as a
// running total in 1/64 point, so a lost pointer datagram loses no motion.
//
// A batch number is taken only once the batch has been encoded and framed
// for the stream: a batch that cannot be sent whole gives its number back,
// so the agent never waits for a number that will not come. Not
// thread-safe: the owner serialises calls.
class InputSplitter {
 public:
  // Times each pointer datagram may be repeated.
  static constexpr int64_t pointerRepeats = 1;

  struct Output {
    std::optional<base::Bytes> pointerDatagram;  // type 8
    std::optional<base::Bytes> batchDatagram;    // type 9, when it fits maxDatagramSize
    std::optional<base::Bytes> streamFrame;      // the batch as one stream frame
    std::optional<base::Bytes> batchPayload;     // the batch's binary form
    bool operator==(const Output&) const = default;
  };

  explicit InputSplitter(int64_t maxDatagramSize) : maxDatagramSize_(maxDatagramSize) {}

  // Takes the events produced since the last call.
  [[nodiscard]] Output split(std::span<const viewer_protocol::InputEvent> events);
  // The last pointer datagram once more, while repeats are left.
  [[nodiscard]] std::optional<base::Bytes> repeatPointer();
  [[nodiscard]] bool hasPendingRepeat() const { return repeatsLeft_ > 0; }

  [[nodiscard]] uint32_t batchSeq() const { return batchSeq_; }
  [[nodiscard]] uint32_t pointerSeq() const { return pointerSeq_; }
  [[nodiscard]] uint8_t buttons() const { return buttons_; }

 private:
  void flush(std::vector<viewer_protocol::InputEvent>& list);
  [[nodiscard]] viewer_protocol::PointerState pendingState() const;

  int64_t maxDatagramSize_;
  uint32_t pointerSeq_ = 0;
  uint32_t batchSeq_ = 0;
  uint8_t buttons_ = 0;
  double relativeX_ = 0;  // running totals since the splitter was made, 1/64 point
  double relativeY_ = 0;
  std::optional<viewer_protocol::PointerState::Motion> motion_;
  bool motionDirty_ = false;
  std::optional<base::Bytes> lastPointerDatagram_;
  int64_t repeatsLeft_ = 0;
};

}  // namespace halvern::media_transport
