#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "HalvernHost/engine/AsyncTurn.hpp"
#include "HalvernHost/engine/AudioSender.hpp"
#include "HalvernHost/engine/CaptureRetryPolicy.hpp"
#include "HalvernHost/engine/DisplayNames.hpp"
#include "HalvernHost/engine/EncoderCache.hpp"
#include "HalvernHost/engine/EngineError.hpp"
#include "HalvernHost/engine/FrameSource.hpp"
#include "HalvernHost/engine/HostEngineConfig.hpp"
#include "HalvernHost/engine/MacStateTracker.hpp"
#include "HalvernHost/engine/Pasteboard.hpp"
#include "HalvernHost/engine/Permissions.hpp"
#include "HalvernHost/engine/SessionDeadline.hpp"
#include "HalvernHost/engine/TimerService.hpp"
#include "HalvernHost/engine/ViewerLink.hpp"
#include "HalvernHost/server/Revocation.hpp"
#include "HalvernHost/server/RevocationList.hpp"
#include "HalvernHost/server/SessionRole.hpp"
#include "HalvernHost/server/TicketOrigin.hpp"
#include "base/LogSink.hpp"
#include "base/Logger.hpp"
#include "capture/CursorTracker.hpp"
#include "media-transport/MediaScheduler.hpp"
#include "media-transport/RecoveryPlanner.hpp"
#include "viewer-protocol/DisplayInfo.hpp"
#include "viewer-protocol/Hello.hpp"
#include "viewer-protocol/HelloAck.hpp"

namespace halvern::halvern_host::engine {

namespace detail {
struct Active;
}

// Runs the one remote session: takes an admitted viewer, builds its capture,
// encoding and sending pipeline, turns pictures into paced datagrams, and
// ends the session on detach, on its time limit or when a newer viewer
// replaces it.
//
// Thread-safe: used from the viewer hosts' threads, the capture thread, the
// encoder's thread and the timer services. Every engine and session lock is
// held only for the statements that read or replace its value; no
// collaborator (viewer link, frame source, encoder, callback, hook) is ever
// called with one held, so each may call back into the engine.
class HostEngine {
 public:
  using Config = HostEngineConfig;
  using SessionRole = server::SessionRole;
  using TicketOrigin = server::TicketOrigin;
  // EngineError, or the encoder cache's error when no encoder could be had.
  using AttachError = std::variant<EngineError, capture::MediaError>;

  struct SessionShape {
    int maxWidth = 0;
    int maxHeight = 0;
    viewer_protocol::VideoCodec codec = viewer_protocol::VideoCodec::h264;
    bool chroma444 = false;
    bool longTermReferences = false;
    bool operator==(const SessionShape&) const = default;
  };

  struct SessionFeatures {
    bool clipboardText = false;
    bool displaySwitch = false;
    bool longTermReference = false;
    bool audio = false;
    bool fecReedSolomon = false;
    bool operator==(const SessionFeatures&) const = default;
  };

  struct ActiveViewer {
    bool isBrowser = false;
    uint64_t sinceMicros = 0;  // wall-clock µs since the epoch
    SessionRole role = SessionRole::owner();
    std::optional<TicketOrigin> origin;
    std::optional<viewer_protocol::DeviceDescriptor> device;
    bool operator==(const ActiveViewer&) const = default;
  };

  // What the running session shows of itself.
  struct SessionSnapshot {
    bool viewing = false;
    std::string sessionID;
    int width = 0;
    int height = 0;
    uint32_t generation = 0;
    uint8_t displayEpoch = 0;
    int64_t framesSent = 0;
    int64_t framesSkipped = 0;
    int64_t keyframes = 0;
    int64_t recoveryFrames = 0;
    int64_t framesDeferred = 0;
    int64_t packerGrowths = 0;
    double targetBitrate = 0;
    bool acknowledged = false;
  };

  // What the session tick hands to the rate update.
  struct RateTick {
    double repairShare = 0;   // share of repair traffic, valid unless noNewVideo
    bool noNewVideo = true;   // no frame bytes went out since the last tick
    bool transportAlive = false;
    double elapsedMillis = 0;  // since the session's start
    bool operator==(const RateTick&) const = default;
  };

  // The steps that other parts of the engine carry out; each absent one is
  // skipped. Called with no engine lock held, on the thread of the step.
  struct Hooks {
    std::function<void()> prefetchDisplays;             // a viewer connects: fetch the shareable displays
    std::function<void()> startMonitoring;              // attach: system events and permissions
    std::function<void(const std::string& sessionID)> startSound;  // attach: the session's sound
    std::function<void()> stopSound;                    // end: the session's sound source
    std::function<void()> scheduleCaptureRestart;       // a capture start failed
    std::function<void()> cancelCaptureRestart;         // end: forget the pending restart
    std::function<void()> releaseHeldInput;             // end: keys and buttons injected input holds
    std::function<void(uint32_t display)> noteLiveDisplay;  // attach: the session's display is live
    std::function<void()> stopWarmDisplays;             // end of the last session
    // The tick's rate update and bandwidth probe.
    std::function<void(const RateTick&)> rateTick;
    std::function<void(bool paused)> endForSilence;     // the silence limits passed
    std::function<void(uint64_t heardAtNanos)> holdSilent;
    std::function<void()> pollClipboard;    // the clipboard timer fired
    std::function<void()> restartPipeline;  // screen recording became possible while a session runs
  };

  // What the engine works with; every reference must outlive the engine.
  struct Environment {
    TimerService* timers = nullptr;      // the session tick, cursor and refine timers, and posted work
    TimerService* sendTimers = nullptr;  // the drain timer (the dedicated send thread)
    EncoderCache* encoders = nullptr;
    FrameSourceFactory makeSource;       // builds a session's frame source
    std::function<std::vector<viewer_protocol::DisplayInfo>()> listDisplays;
    // The fallback picture size for a display not in the list (0, 0 unknown).
    std::function<std::pair<int, int>(uint32_t display, int maxWidth, int maxHeight)> fitDisplay;
    // One cursor sample of the session's display, or none.
    std::function<std::optional<capture::CursorTracker::Sample>(uint32_t display)> sampleCursor;
    // The raw monotonic clock in ns (session deadlines); default SessionDeadline::now.
    std::function<uint64_t()> rawNanos;
    // Wall-clock µs for ActiveViewer::sinceMicros; default the system clock.
    std::function<uint64_t()> wallMicros;
    Pasteboard* pasteboard = nullptr;    // none: no clipboard changes are seen
    Permissions* permissions = nullptr;  // none: both permissions granted
    // The screens with their display numbers and names, for the name table.
    std::function<std::vector<DisplayNames::Screen>()> listScreens;
    // Makes a session's sound sender over its scheduler; none: no sound.
    std::function<std::shared_ptr<AudioSender>(media_transport::MediaScheduler&)> makeAudioSender;
    std::shared_ptr<base::LogSink> logSink;
    Hooks hooks;
  };

  HostEngine(Config config, Environment environment);
  ~HostEngine();
  HostEngine(const HostEngine&) = delete;
  HostEngine& operator=(const HostEngine&) = delete;

  [[nodiscard]] const Config& config() const { return config_; }

  // Optional callbacks, set once before the first attach. Called with no
  // engine lock held; they may call back in.
  std::function<void(const std::optional<ActiveViewer>&)> onViewerChange;
  std::function<bool(const SessionRole&)> startGate;

  // Rebuilds the process-wide display-name table from `listScreens`.
  void refreshDisplayNames();
  // Folds the current screen-recording and input permissions into the Mac
  // state; when screen recording just became possible and a session runs,
  // posts a pipeline restart.
  void refreshPermissions();
  [[nodiscard]] bool clipboardTimerRunning() const;

  // A viewer connection arrived: with the screen as source, starts fetching
  // the shareable displays so that attach finds them ready.
  void prepareForViewer();

  // Attaches an admitted viewer and returns the HelloAck it was sent.
  // Attaches run one at a time in arrival order; the call blocks the
  // calling thread until its session runs or is refused.
  [[nodiscard]] std::expected<viewer_protocol::HelloAck, AttachError> attach(
      std::shared_ptr<ViewerLink> viewer, const viewer_protocol::Hello& hello, const SessionRole& role,
      const std::optional<TicketOrigin>& origin, bool viewOnly, const std::string& sessionID,
      const std::optional<std::string>& resumeToken, std::optional<SessionDeadline> timeLimit);
  // The viewer left or its connection closed: ends its session if it holds one.
  void detach(const ViewerLink& viewer);
  // The Mac ends the running session: sessionEnd to the viewer, then close.
  void disconnectViewer(viewer_protocol::SessionEndReason reason);

  // A captured picture of the given viewer's session (the frame path).
  void submitFrame(const capture::CapturedFrame& frame, const ViewerLink& viewer, std::optional<uint32_t> generation,
                   bool repeating, bool refinement);

  // Records a revocation for 180 s; attaches of a revoked origin are refused.
  // `nowMicros` is wall-clock µs since 1970.
  void revoke(const server::Revocation& revocation, int64_t nowMicros);

  void setAccepting(bool accepting) { accepting_.store(accepting, std::memory_order_release); }

  [[nodiscard]] SessionSnapshot snapshot() const;
  [[nodiscard]] std::optional<ActiveViewer> currentViewer() const;
  [[nodiscard]] viewer_protocol::MacState macState() const;
  [[nodiscard]] std::optional<SessionShape> lastShape() const;
  // Sessions whose tear-down has not finished, and whether timers run.
  [[nodiscard]] int64_t liveSessions() const { return liveSessions_->load(std::memory_order_acquire); }
  [[nodiscard]] bool timersRunning() const;

  // The picture size of a display fitted into a maximum, never enlarged.
  [[nodiscard]] std::pair<int, int> captureSize(uint32_t display, int maxWidth, int maxHeight) const;

 private:
  using ActivePtr = std::shared_ptr<detail::Active>;

  [[nodiscard]] std::expected<viewer_protocol::HelloAck, AttachError> attachBody(
      std::shared_ptr<ViewerLink> viewer, const viewer_protocol::Hello& hello, const SessionRole& role,
      const std::optional<TicketOrigin>& origin, bool viewOnly, const std::string& sessionID,
      const std::optional<std::string>& resumeToken, std::optional<SessionDeadline> timeLimit);
  [[nodiscard]] std::optional<EngineError> admissionRefusal(const SessionRole& role,
                                                            const std::optional<TicketOrigin>& origin, bool again);
  [[nodiscard]] ActivePtr current() const;
  [[nodiscard]] bool isCurrent(const ActivePtr& session) const;
  [[nodiscard]] ActivePtr takeIf(const ActivePtr& session);
  [[nodiscard]] ActivePtr take();
  [[nodiscard]] uint32_t sessionDisplay() const;
  [[nodiscard]] viewer_protocol::HelloAck makeHelloAck(const detail::Active& session, bool resuming) const;
  void startCapture(const ActivePtr& session, const std::shared_ptr<FrameSource>& source);

  void endByMac(const ActivePtr& session, viewer_protocol::SessionEndReason reason);
  void endForTimeLimit(const ActivePtr& session);
  void end(const ActivePtr& session, const std::string& reason);

  // The frame path.
  void encodeForSending(const ActivePtr& session, const capture::CapturedFrame& frame, uint64_t presentationMicros,
                        bool refinement);
  void completeEncode(const std::weak_ptr<detail::Active>& session,
                      const std::weak_ptr<capture::VideoEncoder>& encoder, uint8_t epoch,
                      capture::VideoEncoder::Result result);
  [[nodiscard]] std::optional<media_transport::RecoveryPlanner::Action> sendEncodedFrame(
      const capture::EncodedVideoFrame& frame, detail::Active& session, uint8_t display,
      const std::shared_ptr<capture::VideoEncoder>& encoder);
  void notePictureDeferred(detail::Active& session);
  [[nodiscard]] bool advanceSubmitted(detail::Active& session, uint64_t capturedMicros);

  // The session timers.
  void startTimers();
  void stopTimers();
  // Starts (every 250 ms) or stops the clipboard poll timer.
  void setClipboardTimer(bool enabled);
  void sessionTick();
  void cursorTick();
  void refineTick();

  [[nodiscard]] uint64_t uptimeNanos() const { return environment_.timers->nowMicros() * 1000; }

  const Config config_;
  Environment environment_;
  base::Logger log_;

  mutable std::mutex stateMutex_;
  ActivePtr state_;  // guarded by stateMutex_

  mutable std::mutex timerMutex_;  // guards the three timers
  std::unique_ptr<TimerHandle> tickTimer_;
  std::unique_ptr<TimerHandle> cursorTimer_;
  std::unique_ptr<TimerHandle> refineTimer_;
  mutable std::mutex clipboardTimerMutex_;
  std::unique_ptr<TimerHandle> clipboardTimer_;  // guarded by clipboardTimerMutex_

  mutable std::mutex trackerMutex_;
  MacStateTracker tracker_;  // guarded by trackerMutex_
  mutable std::mutex retryMutex_;
  CaptureRetryPolicy retry_;  // guarded by retryMutex_
  mutable std::mutex selectedMutex_;
  std::optional<uint32_t> selectedDisplay_;  // guarded by selectedMutex_
  mutable std::mutex revocationsMutex_;
  server::RevocationList revocations_;  // guarded by revocationsMutex_
  mutable std::mutex shapeMutex_;
  std::optional<SessionShape> lastShape_;  // guarded by shapeMutex_

  std::atomic<bool> accepting_{true};
  std::atomic<bool> lastReducedStart_{false};
  AsyncTurn attachTurn_;
  std::atomic<int64_t> attaching_{0};
  std::shared_ptr<std::atomic<int64_t>> liveSessions_ = std::make_shared<std::atomic<int64_t>>(0);
  // Expires with the engine, so late callbacks of sources, encoders and
  // timers do nothing.
  std::shared_ptr<HostEngine*> self_ = std::make_shared<HostEngine*>(this);
};

}  // namespace halvern::halvern_host::engine
