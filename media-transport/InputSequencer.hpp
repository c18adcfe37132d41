#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "viewer-protocol/InputBatch.hpp"
#include "viewer-protocol/InputEvent.hpp"
#include "viewer-protocol/PointerState.hpp"

namespace halvern::media_transport {

// The agent's side of a viewer's input: every numbered batch arrives once on
// the reliable stream and once more by datagram, pointer states arrive in
// their own datagrams. Applies each batch exactly once and in number order,
// holds batches up to 63 numbers early, holds a pointer state until the
// batch it follows was applied, drops stale pointer states and turns
// relative running totals back into deltas. The handler is called
// synchronously, once per event, in the middle of the sequencer's work: it
// must not call back into the sequencer. Not thread-safe: the owner
// serialises calls.
class InputSequencer {
 public:
  using Handler = std::function<void(const viewer_protocol::InputEvent&)>;

  // Slots for early batches; a batch 1 to window - 1 numbers ahead is held.
  static constexpr int window = 64;

  struct Statistics {
    int64_t batchesApplied = 0;
    int64_t batchesFromDatagram = 0;  // applied batches whose applying copy was a datagram
    int64_t duplicateBatches = 0;     // numbered batches older than the next one expected
    int64_t batchesHeld = 0;
    int64_t pointersApplied = 0;
    int64_t pointersDropped = 0;  // not newer than the last applied
    int64_t pointersWaited = 0;
    bool operator==(const Statistics&) const = default;
  };

  InputSequencer() = default;

  // One batch from the stream (fromDatagram false) or from a datagram.
  void receive(const viewer_protocol::InputBatch& batch, bool fromDatagram, const Handler& handler);
  // One pointer state from a pointer datagram.
  void receive(const viewer_protocol::PointerState& state, const Handler& handler);

  // Starts over for a new session or a resume, where the viewer may begin
  // its numbering afresh: held batches, the waiting pointer state and the
  // last pointer number are forgotten. The next batch number is taken from
  // the first batch that arrives on the reliable stream; datagram copies
  // are ignored until then (their stream copies follow), so a viewer that
  // kept its numbering is not stalled either. Likewise the first relative
  // pointer state applied afterwards only sets the running totals, so
  // neither kind of viewer makes the pointer jump. Counters carry on.
  void reset();

  [[nodiscard]] Statistics statistics() const { return statistics_; }
  [[nodiscard]] uint32_t nextBatch() const { return nextBatch_; }
  [[nodiscard]] int64_t heldCount() const { return heldCount_; }

 private:
  void applyEvents(const std::vector<viewer_protocol::InputEvent>& events, const Handler& handler);
  void applyPointer(const viewer_protocol::PointerState& state, const Handler& handler);
  void apply(const viewer_protocol::InputEvent& event, const Handler& handler);

  uint32_t nextBatch_ = 1;
  bool synced_ = true;  // false after reset() until a stream batch sets nextBatch_
  std::array<std::optional<std::vector<viewer_protocol::InputEvent>>, window> held_{};
  int64_t heldCount_ = 0;
  uint32_t lastPointer_ = 0;
  bool hasPointer_ = false;
  std::optional<viewer_protocol::PointerState> waitingPointer_;
  int32_t relativeX_ = 0;  // last running totals applied, 1/64 point
  int32_t relativeY_ = 0;
  bool hasTotals_ = true;  // false after reset() until a relative state sets them
  Statistics statistics_;
};

}  // namespace halvern::media_transport
