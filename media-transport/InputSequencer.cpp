/*
 * Puts a viewer's input back in order and hands it to the handler event by event. A batch with the
 * expected number is applied at once and releases the held batches that directly follow it, then
 * the pointer state waiting on them. Pointer states from batches and from their own datagrams meet
 * in applyPointer, so one number sequence decides which are stale.
 */
#include "media-transport/InputSequencer.hpp"

#include "viewer-protocol/SerialNewer.hpp"

namespace halvern::media_transport {

using viewer_protocol::InputEvent;
using viewer_protocol::PointerState;
using viewer_protocol::serialNewer;

void InputSequencer::apply(const InputEvent& event, const Handler& handler) {
  if (const auto* state = std::get_if<PointerState>(&event.value)) {
    applyPointer(*state, handler);
  } else {
    handler(event);
  }
}

void InputSequencer::applyEvents(const std::vector<InputEvent>& events, const Handler& handler) {
  for (const InputEvent& event : events) apply(event, handler);
}

void InputSequencer::applyPointer(const PointerState& state, const Handler& handler) {
  if (hasPointer_ && !serialNewer(state.seq, lastPointer_)) {
    ++statistics_.pointersDropped;
    return;
  }
  hasPointer_ = true;
  lastPointer_ = state.seq;
  ++statistics_.pointersApplied;
  if (const auto* relative = std::get_if<PointerState::RelativeMotion>(&state.motion)) {
    // Wrapping differences of the running totals, read as signed.
    const auto dx = static_cast<int32_t>(static_cast<uint32_t>(relative->totalX) - static_cast<uint32_t>(relativeX_));
    const auto dy = static_cast<int32_t>(static_cast<uint32_t>(relative->totalY) - static_cast<uint32_t>(relativeY_));
    relativeX_ = relative->totalX;
    relativeY_ = relative->totalY;
    const bool baseline = !hasTotals_;
    hasTotals_ = true;
    if (baseline || (dx == 0 && dy == 0)) return;
    handler(InputEvent{InputEvent::MouseRelative{static_cast<float>(dx) / 64.0f, static_cast<float>(dy) / 64.0f}});
  } else {
    const auto& absolute = std::get<PointerState::AbsoluteMotion>(state.motion);
    handler(InputEvent{InputEvent::MouseAbsolute{absolute.x, absolute.y}});
  }
}

void InputSequencer::receive(const viewer_protocol::InputBatch& batch, bool fromDatagram, const Handler& handler) {
  if (!batch.seq) {
    applyEvents(batch.events, handler);
    return;
  }
  const uint32_t seq = *batch.seq;
  if (!synced_) {
    if (fromDatagram) return;
    nextBatch_ = seq;
    synced_ = true;
  }
  // Unsigned distance from the expected number; read as signed, a negative value means already
  // applied, even across the wrap.
  const uint32_t ahead = seq - nextBatch_;
  if (static_cast<int32_t>(ahead) < 0) {
    ++statistics_.duplicateBatches;
    return;
  }
  if (ahead >= window) return;
  if (ahead > 0) {
    // Held numbers lie 1 to 63 ahead, so no two of them share a slot; a filled slot means a second
    // copy.
    auto& slot = held_[seq % window];
    if (slot) return;
    slot = batch.events;
    ++heldCount_;
    ++statistics_.batchesHeld;
    return;
  }

  if (fromDatagram) ++statistics_.batchesFromDatagram;
  ++nextBatch_;
  ++statistics_.batchesApplied;
  applyEvents(batch.events, handler);
  // If 5 was expected and 6 and 7 are held, the arrival of 5 applies all three and leaves 8 as
  // next.
  while (heldCount_ >= 1) {
    auto& slot = held_[nextBatch_ % window];
    if (!slot) break;
    const std::vector<InputEvent> events = std::move(*slot);
    slot.reset();
    --heldCount_;
    ++nextBatch_;
    ++statistics_.batchesApplied;
    applyEvents(events, handler);
  }
  if (waitingPointer_ && serialNewer(nextBatch_, waitingPointer_->afterBatch)) {
    const PointerState state = *waitingPointer_;
    waitingPointer_.reset();
    applyPointer(state, handler);
  }
}

void InputSequencer::receive(const PointerState& state, const Handler& handler) {
  // With 5 expected next, a state that follows batch 4 is applied now and one that follows 5
  // waits. Only the newest waiting state is kept.
  if (state.afterBatch != 0 && (!synced_ || !serialNewer(nextBatch_, state.afterBatch))) {
    if (!waitingPointer_) {
      ++statistics_.pointersWaited;
      waitingPointer_ = state;
    } else if (serialNewer(state.seq, waitingPointer_->seq)) {
      waitingPointer_ = state;
    }
    return;
  }
  applyPointer(state, handler);
}

void InputSequencer::reset() {
  nextBatch_ = 1;
  synced_ = false;
  for (auto& slot : held_) slot.reset();
  heldCount_ = 0;
  lastPointer_ = 0;
  hasPointer_ = false;
  waitingPointer_.reset();
  // The old totals can stay, because the next relative state overwrites them without producing a
  // delta.
  hasTotals_ = false;
}

}  // namespace halvern::media_transport
