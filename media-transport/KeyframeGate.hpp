#pragma once

#include <cstdint>
#include <optional>

#include "viewer-protocol/KeyframeReason.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::media_transport {

// Keeps key frames from being forced too often for lost frames, and
// remembers refused requests so they can be honoured once feedback shows
// the last key frame itself was lost. Times in µs. A plain value.
struct KeyframeGate {
  uint64_t minIntervalMicros = 500'000;     // least time between key frames forced for lost frames
  uint64_t pendingTimeoutMicros = 1'000'000;  // how long a forced key frame counts as pending
  bool receiverAcknowledges = false;        // the viewer sends frame acknowledgements
  int64_t refused = 0;
  std::optional<uint64_t> lastKeyframeMicros;
  std::optional<uint32_t> lastKeyframeSeq;
  bool lastKeyframeLost = false;
  bool refusedSinceKeyframe = false;
  bool acknowledged = false;  // the viewer has acknowledged a frame at least once
  std::optional<uint64_t> pendingSinceMicros;

  // Whether to force a key frame for this request now.
  [[nodiscard]] bool shouldForce(viewer_protocol::KeyframeReason reason, uint64_t nowMicros);
  void noteRefused();
  // A key frame went out, its number unknown.
  void keyframeSent(uint64_t nowMicros);
  void keyframeSent(uint32_t frameSeq, uint64_t nowMicros);
  // Reads one report; true when a key frame should be forced now because
  // the last one was lost after requests had been refused.
  [[nodiscard]] bool noteFeedback(const viewer_protocol::TransportFeedback& feedback);

  bool operator==(const KeyframeGate&) const = default;
};

}  // namespace halvern::media_transport
