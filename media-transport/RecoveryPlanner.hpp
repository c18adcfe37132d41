#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "media-transport/KeyframeGate.hpp"
#include "media-transport/TransportRoute.hpp"
#include "viewer-protocol/KeyframeReason.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::media_transport {

// Chooses, for one session, how to answer lost video: nothing, a recovery
// frame predicted from a long-term reference the viewer acknowledged, or a
// key frame through the KeyframeGate. Records every sent frame with its
// reference token, reads acknowledgements from feedback, refreshes the
// picture after feedback gaps on direct routes, and ignores feedback from
// before a resume key frame. Times in µs. A plain value: the owner
// serialises calls.
class RecoveryPlanner {
 public:
  enum class Action { none, keyframe, recovery };

  struct Statistics {
    int64_t recoveries = 0;
    int64_t keyframes = 0;
    int64_t acknowledgements = 0;
    bool operator==(const Statistics&) const = default;
  };

  static constexpr uint64_t staleRequestMicros = 4'000'000;
  static constexpr uint64_t resumeKeyframeWindowMicros = 1'000'000;

  struct Config {
    uint64_t recoveryTimeoutMicros = 400'000;  // least time between recoveries while one is outstanding
    int64_t maxRecoveriesWithoutProgress = 3;
    uint64_t gapMicros = 300'000;  // a feedback gap this long starts a refresh
    uint64_t gapRetryMicros = 100'000;
    int64_t gapRefreshAttempts = 3;
  };

  explicit RecoveryPlanner(bool enabled);
  RecoveryPlanner(bool enabled, Config config);

  void setRoute(TransportRoute route);
  // After each frame the sender sent; token -1 or none: no reference.
  void noteSent(uint32_t frameSeq, std::optional<int64_t> token, bool keyframe, bool recovery, uint64_t nowMicros);
  // Reads one report; returns the newly acknowledged token, if any.
  [[nodiscard]] std::optional<int64_t> onFeedback(const viewer_protocol::TransportFeedback& feedback);
  [[nodiscard]] Action onKeyframeRequest(viewer_protocol::KeyframeReason reason, uint64_t nowMicros);
  // Called once per report, after onFeedback.
  [[nodiscard]] Action retryRefusedRequest(uint64_t nowMicros);
  // A delta frame was skipped by the sender.
  [[nodiscard]] Action onSenderSkipped(uint64_t nowMicros);

  [[nodiscard]] KeyframeGate& gate() { return gate_; }
  [[nodiscard]] const KeyframeGate& gate() const { return gate_; }
  [[nodiscard]] const Statistics& statistics() const { return statistics_; }
  [[nodiscard]] bool hasAcknowledged() const { return hasAcknowledged_; }
  [[nodiscard]] std::optional<uint64_t> fastestAckMicros() const { return fastestAckMicros_; }

 private:
  struct Sent {
    uint32_t seq = 0;
    int64_t token = -1;
    uint64_t sentMicros = 0;
  };
  struct SentFrame {
    uint32_t seq = 0;
    uint64_t micros = 0;
  };
  struct GapRefresh {
    uint64_t chosen = 0;
    std::optional<SentFrame> sent;
    int64_t attempts = 0;
  };
  struct Resume {
    uint32_t seq = 0;
    uint64_t sentMicros = 0;
    bool stale = true;
  };

  [[nodiscard]] Action lossDecision(uint64_t now);
  [[nodiscard]] Action askGate(viewer_protocol::KeyframeReason reason, uint64_t now);
  [[nodiscard]] Action refreshAttempt(uint64_t now);

  bool enabled_;
  Config config_;
  bool relayed_ = false;
  KeyframeGate gate_;
  Statistics statistics_;
  std::array<Sent, 256> tokens_{};
  std::optional<uint64_t> fastestAckMicros_;
  std::optional<uint64_t> lastReportMicros_;
  std::optional<GapRefresh> gapRefresh_;
  std::optional<uint32_t> keyframeSeq_;
  std::optional<uint32_t> ackedSeq_;
  bool hasAcknowledged_ = false;
  std::optional<uint64_t> lastRecoveryMicros_;
  std::optional<uint32_t> pendingRecoverySeq_;
  bool recoveryChosen_ = false;
  int64_t recoveriesWithoutProgress_ = 0;
  bool retryDue_ = false;
  std::optional<uint64_t> resumeRequestedMicros_;
  std::optional<Resume> resume_;
  bool lastReportStale_ = false;
};

}  // namespace halvern::media_transport
