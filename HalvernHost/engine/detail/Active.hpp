#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvernHost/engine/AudioSender.hpp"
#include "HalvernHost/engine/FramePacker.hpp"
#include "HalvernHost/engine/FrameSource.hpp"
#include "HalvernHost/engine/HostEngine.hpp"
#include "HalvernHost/engine/RepairShare.hpp"
#include "HalvernHost/engine/TimerService.hpp"
#include "HalvernHost/engine/ViewerLink.hpp"
#include "capture/VideoEncoder.hpp"
#include "media-transport/CaptureActivity.hpp"
#include "media-transport/FrameRateLimiter.hpp"
#include "media-transport/FrameSender.hpp"
#include "media-transport/MediaScheduler.hpp"
#include "media-transport/RateController.hpp"
#include "media-transport/RecoveryPlanner.hpp"
#include "media-transport/VideoQualityLadder.hpp"
#include "viewer-protocol/ClipboardInbox.hpp"
#include "viewer-protocol/ControlMessage.hpp"

namespace halvern::halvern_host::engine::detail {

// The capturer and encoder in use.
struct Pipeline {
  std::shared_ptr<FrameSource> capturer;
  std::shared_ptr<capture::VideoEncoder> encoder;
  int width = 0;
  int height = 0;
  uint32_t display = 0;
  uint32_t generation = 0;
  uint8_t epoch = 0;
  bool fromStandby = false;
};

// The session's picture-quality machinery.
struct LowBandwidthState {
  media_transport::VideoQualityLadder ladder;
  media_transport::CaptureActivity activity;
  media_transport::FrameRateLimiter limiter;
  bool slowStartUnproven = false;
};

// Control messages wait here until the HelloAck has gone out.
struct ControlGate {
  bool acknowledged = false;
  std::vector<viewer_protocol::ControlMessage> held;
};

// The clipboard exchange of a session that offers clipboard text.
struct ClipboardBridge {
  viewer_protocol::ClipboardInbox inbox{true};
  int64_t seenChangeCount = 0;  // the pasteboard's change count last seen
  bool awaitingContent = false;
};

// The running session. Immutable fields are set once by attach; each
// mutable one has its own lock, taken one at a time (the gate's before the
// engine's tracker lock), never across a call into a collaborator.
struct Active {
  Active(std::shared_ptr<ViewerLink> viewer, std::shared_ptr<media_transport::MediaScheduler> scheduler,
         std::shared_ptr<media_transport::FrameSender> sender, Pipeline pipeline,
         media_transport::RateController controller, LowBandwidthState quality, bool recoveryEnabled,
         std::shared_ptr<std::atomic<int64_t>> liveCounter)
      : viewer(std::move(viewer)),
        scheduler(std::move(scheduler)),
        sender(std::move(sender)),
        pipeline(std::move(pipeline)),
        controller(std::move(controller)),
        quality(std::move(quality)),
        recovery(recoveryEnabled),
        liveCounter(std::move(liveCounter)) {
    this->liveCounter->fetch_add(1, std::memory_order_acq_rel);
  }
  ~Active() { liveCounter->fetch_sub(1, std::memory_order_acq_rel); }

  [[nodiscard]] const ViewerLink* id() const { return viewer.get(); }

  // Sends a control message, or holds it until the HelloAck has gone out
  // (a stale macState or cursorShape is dropped instead).
  void send(const viewer_protocol::ControlMessage& message) {
    {
      std::lock_guard lock(gateMutex);
      if (!gate.acknowledged) {
        if (!message.is<viewer_protocol::ControlMessage::macState>() &&
            !message.is<viewer_protocol::ControlMessage::cursorShape>()) {
          gate.held.push_back(message);
        }
        return;
      }
    }
    viewer->send(message);
  }

  // Records that the viewer was heard at `nowNanos`. When this ends a hold
  // for silence, gives the raised hold count (once, however many race).
  std::optional<uint64_t> noteHeard(bool message, uint64_t nowNanos) {
    if (message) {
      lastMessageNanos.store(nowNanos, std::memory_order_release);
    }
    lastHeardNanos.store(nowNanos, std::memory_order_release);
    if (!suspended.load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    std::lock_guard lock(holdMutex);
    if (!suspended.exchange(false, std::memory_order_acq_rel)) {
      return std::nullopt;
    }
    return ++holdCount;
  }

  // Holds the session for silence when the viewer was last heard at
  // `heardNanos` and not since; gives the raised hold count.
  std::optional<uint64_t> suspend(uint64_t heardNanos) {
    std::lock_guard lock(holdMutex);
    if (suspended.load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    suspended.store(true, std::memory_order_release);
    if (lastHeardNanos.load(std::memory_order_acquire) != heardNanos) {
      suspended.store(false, std::memory_order_release);  // heard meanwhile
      return std::nullopt;
    }
    suspensions.fetch_add(1, std::memory_order_acq_rel);
    return ++holdCount;
  }

  const std::shared_ptr<ViewerLink> viewer;
  bool isBrowser = false;
  HostEngine::SessionRole role = HostEngine::SessionRole::owner();
  std::optional<HostEngine::TicketOrigin> origin;
  bool allowsInput = true;
  std::optional<viewer_protocol::DeviceDescriptor> device;
  uint64_t sinceMicros = 0;
  std::atomic<bool> admitted{false};

  mutable std::mutex pipelineMutex;
  const std::shared_ptr<media_transport::MediaScheduler> scheduler;
  const std::shared_ptr<media_transport::FrameSender> sender;
  Pipeline pipeline;  // guarded by pipelineMutex
  std::unique_ptr<TimerHandle> drainTimer;  // set before publishing, cancelled by the tear-down
  std::shared_ptr<AudioSender> audio;       // the sound sender, set before publishing; none without sound

  uint64_t startNanos = 0;
  mutable std::mutex rateMutex;
  media_transport::RateController controller;  // guarded by rateMutex
  double lastSet = 0;                           // guarded by rateMutex

  mutable std::mutex qualityMutex;
  LowBandwidthState quality;  // guarded by qualityMutex

  mutable std::mutex standbyMutex;
  std::shared_ptr<capture::VideoEncoder> standby;  // guarded by standbyMutex
  double startHoldRate = 0;

  std::atomic<int64_t> cursorPasses{0};
  std::atomic<uint64_t> lastCaptureMicros{0};
  std::atomic<uint64_t> lastSubmittedCaptureMicros{0};
  std::atomic<bool> deferredPicture{false};
  std::atomic<int64_t> keyframes{0};
  std::atomic<int64_t> recoveryFrames{0};
  std::atomic<int64_t> framesDeferred{0};

  mutable std::mutex recoveryMutex;
  media_transport::RecoveryPlanner recovery;  // guarded by recoveryMutex

  mutable std::mutex packerMutex;
  FramePacker packer;  // guarded by packerMutex

  mutable std::mutex repairMutex;
  RepairShare repair;  // guarded by repairMutex

  mutable std::mutex clipboardMutex;
  std::optional<ClipboardBridge> clipboard;  // guarded by clipboardMutex

  HostEngine::SessionFeatures features;
  std::atomic<bool> paused{false};
  std::atomic<bool> suspended{false};
  bool soundOn = true;
  viewer_protocol::VideoCodec codec = viewer_protocol::VideoCodec::h264;
  bool chroma444 = false;
  int maxWidth = 0;
  int maxHeight = 0;
  std::atomic<uint64_t> lastHeardNanos{0};
  std::atomic<uint64_t> lastMessageNanos{0};
  std::atomic<uint64_t> lastAliveNanos{0};
  std::atomic<uint64_t> lastReportNanos{0};
  std::atomic<uint64_t> timeLimit{std::numeric_limits<uint64_t>::max()};
  viewer_protocol::SessionEndReason timeLimitReason = viewer_protocol::SessionEndReason::error;
  std::atomic<bool> timeLimitEnding{false};
  bool lockReasons = false;
  bool releasesOnResume = false;
  std::atomic<int64_t> suspensions{0};
  std::atomic<int64_t> relinks{0};
  // Guards every change of `suspended`; counts holds and resumes.
  mutable std::mutex holdMutex;
  uint64_t holdCount = 0;  // guarded by holdMutex
  mutable std::mutex announcedMutex;
  uint64_t announced = 0;  // the hold count last told to the runtime; guarded by announcedMutex
  std::string sessionID;
  std::vector<std::string> hostFeatures;  // the host's feature words for this session

  mutable std::mutex gateMutex;
  ControlGate gate;  // guarded by gateMutex

  const std::shared_ptr<std::atomic<int64_t>> liveCounter;
};

}  // namespace halvern::halvern_host::engine::detail
