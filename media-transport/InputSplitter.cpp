/*
 * Turns a run of input events into one numbered batch and at most one pointer datagram. Motion is
 * collected in a single pending state, which is written into the batch before an event that is not
 * motion, or when mouse motion changes between relative and absolute. Motion left at the end
 * travels as the pointer datagram. The batch goes out as a stream frame, with a datagram copy if
 * it is small enough.
 */
#include "media-transport/InputSplitter.hpp"

#include <cmath>
#include <vector>

#include "viewer-protocol/Datagram.hpp"
#include "viewer-protocol/InputBatch.hpp"
#include "viewer-protocol/StreamFraming.hpp"

namespace halvern::media_transport {

using base::Bytes;
using viewer_protocol::InputEvent;
using viewer_protocol::PointerState;

namespace {

bool isAbsolute(const std::optional<PointerState::Motion>& motion) {
  return motion && std::holds_alternative<PointerState::AbsoluteMotion>(*motion);
}
bool isRelative(const std::optional<PointerState::Motion>& motion) {
  return motion && std::holds_alternative<PointerState::RelativeMotion>(*motion);
}

// Rounded half away from zero, as a signed 64-bit number cut to 32 bits.
int32_t lowBits(double total) {
  const double rounded = std::round(total);
  // Out-of-range totals cannot arise from clamped deltas in practice;
  // saturate before the conversion so it stays defined.
  const double limited = std::fmax(std::fmin(rounded, 9.2e18), -9.2e18);
  // A total of 2147483648 becomes -2147483648; the receiver's wrapping difference from 2147483647
  // is still 1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(limited))));
}

uint8_t buttonBit(viewer_protocol::MouseButton button) {
  const auto raw = static_cast<unsigned>(button);
  // Raw values from 7 up share the top bit, which keeps the shift inside the byte.
  return static_cast<uint8_t>(1u << (raw > 7 ? 7 : raw));
}

}  // namespace

PointerState InputSplitter::pendingState() const {
  PointerState state;
  state.seq = pointerSeq_;
  // Names the last committed batch, so the receiver holds a pointer datagram until that batch is
  // applied.
  state.afterBatch = batchSeq_;
  state.buttons = buttons_;
  state.motion = motion_.value_or(PointerState::Motion{PointerState::AbsoluteMotion{0, 0}});
  return state;
}

void InputSplitter::flush(std::vector<InputEvent>& list) {
  ++pointerSeq_;
  list.emplace_back(pendingState());
  motionDirty_ = false;
}

InputSplitter::Output InputSplitter::split(std::span<const InputEvent> events) {
  std::vector<InputEvent> list;
  for (const InputEvent& event : events) {
    if (const auto* pointer = std::get_if<PointerState>(&event.value)) {
      motion_ = pointer->motion;
      motionDirty_ = true;
    } else if (const auto* relative = std::get_if<InputEvent::MouseRelative>(&event.value)) {
      if (motionDirty_ && isAbsolute(motion_)) flush(list);
      // The fraction stays in the double: two moves of 0.01 give 0.64 and then 1.28, both sent as
      // 1, where rounding each move would add up to 2.
      relativeX_ += static_cast<double>(relative->dx) * 64.0;
      relativeY_ += static_cast<double>(relative->dy) * 64.0;
      motion_ = PointerState::RelativeMotion{lowBits(relativeX_), lowBits(relativeY_)};
      motionDirty_ = true;
    } else if (const auto* absolute = std::get_if<InputEvent::MouseAbsolute>(&event.value)) {
      if (motionDirty_ && isRelative(motion_)) flush(list);
      motion_ = PointerState::AbsoluteMotion{absolute->x, absolute->y};
      motionDirty_ = true;
    } else {
      // Pending motion goes first, so a click lands where the pointer was; the state also carries
      // the buttons as they were before this event.
      if (motionDirty_) flush(list);
      list.push_back(event);
      if (const auto* button = std::get_if<InputEvent::Button>(&event.value)) {
        const uint8_t bit = buttonBit(button->button);
        buttons_ = button->down ? static_cast<uint8_t>(buttons_ | bit) : static_cast<uint8_t>(buttons_ & ~bit);
      } else if (std::holds_alternative<InputEvent::ReleaseAll>(event.value)) {
        buttons_ = 0;
      }
    }
  }

  Output out;
  if (!list.empty()) {
    // The number is committed only when the batch can go out whole.
    viewer_protocol::InputBatch batch{batchSeq_ + 1, std::move(list)};
    auto payload = batch.encoded();
    auto frame = payload ? viewer_protocol::StreamFraming::frame(*payload) : std::unexpected(payload.error());
    if (payload && frame) {
      ++batchSeq_;
      if (static_cast<int64_t>(payload->size()) <= maxDatagramSize_) {
        // Copied before the move below, since only the datagram's first byte is replaced by the
        // type.
        out.batchDatagram = *payload;
        (*out.batchDatagram)[0] = static_cast<uint8_t>(viewer_protocol::DatagramType::inputBatch);
      }
      out.streamFrame = std::move(*frame);
      out.batchPayload = std::move(*payload);
    }
  }
  // Runs after the batch is committed, so the state refers to the new number. If encoding failed,
  // it refers to the previous one and does not wait in vain.
  if (motionDirty_) {
    ++pointerSeq_;
    motionDirty_ = false;
    const viewer_protocol::Datagram datagram{pendingState()};
    // A pointer datagram has a fixed size and always encodes.
    if (auto bytes = datagram.encoded()) {
      out.pointerDatagram = *bytes;
      lastPointerDatagram_ = std::move(*bytes);
      repeatsLeft_ = pointerRepeats;
    }
  }
  return out;
}

std::optional<Bytes> InputSplitter::repeatPointer() {
  // The repeat has the same number as the first copy, so a receiver that applied that one drops
  // it.
  if (repeatsLeft_ < 1 || !lastPointerDatagram_) return std::nullopt;
  --repeatsLeft_;
  return lastPointerDatagram_;
}

}  // namespace halvern::media_transport
