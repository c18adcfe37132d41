/*
 * Admits a viewer and turns it into the engine's single running session. attach() queues callers
 * on a turn, and attachBody() checks admission, ends what runs, agrees codec and features, builds
 * the encoders, source and senders, publishes the session in state_, checks admission again, then
 * starts capture and acknowledges the viewer. state_ is guarded by stateMutex_, and taking the
 * session out of it is what entitles a caller to end it. Another thread may do so at any time
 * after publishing, so later steps check that the session is still current.
 */
#include "HalvernHost/engine/HostEngine.hpp"

#include <algorithm>
#include <chrono>

#include "HalvernHost/engine/CodecPolicy.hpp"
#include "HalvernHost/engine/PictureSize.hpp"
#include "HalvernHost/engine/detail/Active.hpp"
#include "capture/OpusEncoder.hpp"
#include "viewer-protocol/ProtocolFeature.hpp"

namespace halvern::halvern_host::engine {

using detail::Active;
using viewer_protocol::ControlMessage;
using viewer_protocol::ProtocolFeature;
using viewer_protocol::SessionEndReason;

namespace {

// The features this host offers, in offering order.
constexpr ProtocolFeature kHostFeatures[] = {
    ProtocolFeature::clipboardText, ProtocolFeature::displaySwitch,  ProtocolFeature::longTermReference,
    ProtocolFeature::inputDatagrams, ProtocolFeature::audio,         ProtocolFeature::fecReedSolomon,
    ProtocolFeature::lockOnEnd};
// A viewer that may not send input is not offered the clipboard, display switching, input
// datagrams or locking on end.
constexpr ProtocolFeature kViewOnlyFeatures[] = {ProtocolFeature::longTermReference, ProtocolFeature::audio,
                                                 ProtocolFeature::fecReedSolomon};

constexpr double kReducedStartBitrate = 150'000;
constexpr double kStartHoldRate = 300'000;

// The static keeps the first answer, so the encoder library is asked once per process.
bool opusAvailable() {
  static const bool available = capture::OpusEncoder::isAvailable(2);
  return available;
}

std::string shortID(const std::string& id) { return id.substr(0, 8); }

// Browsers differ from other viewers in one field: their first burst minimum is 32,768 bytes
// instead of 0.
media_transport::MediaScheduler::Config schedulerConfig(bool browser) {
  media_transport::MediaScheduler::Config config;
  config.videoQueueBytes = 4'194'304;
  config.audioQueueBytes = 65'536;
  config.audioMaxAgeMicros = 80'000;
  config.pathQueueMicros = 2'000;
  config.minPathQueueDatagrams = 2;
  config.unratedPathQueueBytes = 65'536;
  config.pacingGain = 1.5;
  config.maxPacingCreditMicros = 20'000;
  config.maxPacingDelayMicros = 100'000;
  config.idleBurstAfterMicros = 100'000;
  config.idleBurstMicros = 150'000;
  config.idleBurstMaxBytes = 262'144;
  config.firstBurstMinBytes = browser ? 32'768 : 0;
  config.stampsSendTime = true;
  return config;
}

media_transport::FrameSender::RetransmitConfig retransmitConfig() {
  media_transport::FrameSender::RetransmitConfig config;
  config.maxAgeMicros = 500'000;
  config.minIntervalMicros = 5'000;
  config.maxResendsPerFragment = 5;
  config.budgetFraction = 0.5;
  config.budgetCapBytes = 1'048'576;
  config.bufferBytes = 4'194'304;
  config.duplicateAboveLoss = 0.02;
  return config;
}

media_transport::VideoQualityLadder::Config ladderConfig() {
  media_transport::VideoQualityLadder::Config config;
  config.fullRateBitsPerPixel = 1.0;
  config.fpsExponent = 0.7;
  config.downMargin = 0.9;
  config.upMargin = 1.25;
  config.downDwellMillis = 300;
  config.upDwellMillis = 2'000;
  config.scaleUpDwellMillis = 3'000;
  config.minScaleChangeMillis = 3'000;
  config.keyframeCarryMillis = 300;
  config.scaleUpAfterDownMillis = 3'000;
  config.flapWindowMillis = 10'000;
  config.maxScaleUpAfterDownMillis = 24'000;
  return config;
}

}  // namespace

HostEngine::HostEngine(Config config, Environment environment)
    : config_(std::move(config)), environment_(std::move(environment)), log_("engine", environment_.logSink) {
  // Fills the gaps in the environment before the rest of the engine uses it. Without a separate
  // send service, one timer service does both jobs.
  if (!environment_.sendTimers) {
    environment_.sendTimers = environment_.timers;
  }
  if (!environment_.rawNanos) {
    environment_.rawNanos = [] { return SessionDeadline::now(); };
  }
  if (!environment_.wallMicros) {
    environment_.wallMicros = [] {
      return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    };
  }
  refreshPermissions();
}

HostEngine::~HostEngine() {
  // The session ends before the timers stop. take() empties state_, so a thread trying to end the
  // same session at this moment gets nothing from takeIf().
  if (auto session = take()) {
    end(session, "the engine stopped");
  }
  stopTimers();
  setClipboardTimer(false);
  // Source callbacks hold this pointer weakly and do nothing when it can no longer be locked.
  self_.reset();
}

// Only records the revocation; admissionRefusal() reads the list. That check passes wallMicros(),
// so nowMicros has to be wall-clock time too.
void HostEngine::revoke(const server::Revocation& revocation, int64_t nowMicros) {
  std::lock_guard lock(revocationsMutex_);
  revocations_.insert(revocation, nowMicros);
}

void HostEngine::prepareForViewer() {
  if (config_.source.isScreen() && environment_.hooks.prefetchDisplays) {
    environment_.hooks.prefetchDisplays();
  }
}

// Returns a shared copy, so the session object stays alive for the caller even if another thread
// takes it out meanwhile.
HostEngine::ActivePtr HostEngine::current() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

// The answer can be outdated once the lock is released; use takeIf() to claim the session.
bool HostEngine::isCurrent(const ActivePtr& session) const {
  std::lock_guard lock(stateMutex_);
  return state_ == session;
}

// Compares and removes under one lock, so of several threads ending the same session one gets the
// pointer and the others get null. A newer session is left in place.
HostEngine::ActivePtr HostEngine::takeIf(const ActivePtr& session) {
  std::lock_guard lock(stateMutex_);
  if (state_ != session) {
    return nullptr;
  }
  return std::exchange(state_, nullptr);
}

HostEngine::ActivePtr HostEngine::take() {
  std::lock_guard lock(stateMutex_);
  return std::exchange(state_, nullptr);
}

// Asks the revocation list first, then startGate. A viewer without an origin skips the first check
// and an unset gate skips the second; either refusal is reported as revoked.
std::optional<EngineError> HostEngine::admissionRefusal(const SessionRole& role,
                                                        const std::optional<TicketOrigin>& origin, bool again) {
  if (origin) {
    bool revoked = false;
    {
      std::lock_guard lock(revocationsMutex_);
      revoked = revocations_.revokes(*origin, static_cast<int64_t>(environment_.wallMicros()));
    }
    if (revoked) {
      if (again) {
        log_.notice("viewer refused at start: {}", "its account session was revoked");
      } else {
        log_.notice("viewer refused at start: its account session was revoked");
      }
      return EngineError::revoked;
    }
  }
  if (startGate && !startGate(role)) {
    if (again) {
      log_.notice("viewer refused at start: {}", "its access ended");
    } else {
      log_.notice("viewer refused at start: its access ended");
    }
    return EngineError::revoked;
  }
  return std::nullopt;
}

std::expected<viewer_protocol::HelloAck, HostEngine::AttachError> HostEngine::attach(
    std::shared_ptr<ViewerLink> viewer, const viewer_protocol::Hello& hello, const SessionRole& role,
    const std::optional<TicketOrigin>& origin, bool viewOnly, const std::string& sessionID,
    const std::optional<std::string>& resumeToken, std::optional<SessionDeadline> timeLimit) {
  // Counted before waiting for the turn, so queued attaches are included.
  attaching_.fetch_add(1, std::memory_order_acq_rel);
  std::expected<viewer_protocol::HelloAck, AttachError> result;
  {
    // Held for the whole body, so two attaches never interleave: the later one finds the earlier
    // session either published or already gone.
    AsyncTurnHold turn(attachTurn_);
    result = attachBody(std::move(viewer), hello, role, origin, viewOnly, sessionID, resumeToken, timeLimit);
  }
  attaching_.fetch_sub(1, std::memory_order_acq_rel);
  return result;
}

// Prefers the selected display while it is still listed, then the main one, then the first, and
// gives 0 for an empty list. With displays 1 (main) and 2, a selection of 3 gives 1.
uint32_t HostEngine::sessionDisplay() const {
  const auto displays = environment_.listDisplays ? environment_.listDisplays()
                                                  : std::vector<viewer_protocol::DisplayInfo>{};
  std::optional<uint32_t> selected;
  {
    std::lock_guard lock(selectedMutex_);
    selected = selectedDisplay_;
  }
  if (selected && std::ranges::any_of(displays, [&](const auto& d) { return d.id == *selected; })) {
    return *selected;
  }
  const auto main = std::ranges::find_if(displays, [](const auto& d) { return d.isMain; });
  if (main != displays.end()) {
    return main->id;
  }
  return displays.empty() ? 0 : displays.front().id;
}

// Fits the display into the viewer's limits without enlarging it and rounds both sides down to
// even numbers. A 3840×2160 display within 1920×1200 has the ratios 0.5 and 0.556, so the smaller
// one gives 1920×1080. A display that is not listed or has no size is left to fitDisplay, or gives
// 0×0 without it.
std::pair<int, int> HostEngine::captureSize(uint32_t display, int maxWidth, int maxHeight) const {
  const auto displays = environment_.listDisplays ? environment_.listDisplays()
                                                  : std::vector<viewer_protocol::DisplayInfo>{};
  const auto found = std::ranges::find_if(displays, [&](const auto& d) { return d.id == display; });
  if (found != displays.end() && found->pixelWidth >= 1 && found->pixelHeight >= 1) {
    const double scale = std::min({static_cast<double>(maxWidth) / static_cast<double>(found->pixelWidth),
                                   static_cast<double>(maxHeight) / static_cast<double>(found->pixelHeight), 1.0});
    const auto side = [scale](int64_t pixels) {
      return static_cast<int>(clampedInteger(static_cast<double>(pixels) * scale, 0, INT32_MAX) & ~int64_t{1});
    };
    return {side(found->pixelWidth), side(found->pixelHeight)};
  }
  if (environment_.fitDisplay) {
    return environment_.fitDisplay(display, maxWidth, maxHeight);
  }
  return {0, 0};
}

std::expected<viewer_protocol::HelloAck, HostEngine::AttachError> HostEngine::attachBody(
    std::shared_ptr<ViewerLink> viewer, const viewer_protocol::Hello& hello, const SessionRole& role,
    const std::optional<TicketOrigin>& origin, bool viewOnly, const std::string& sessionID,
    const std::optional<std::string>& resumeToken, std::optional<SessionDeadline> timeLimit) {
  using capture::VideoEncoder;
  const bool browser = hello.clientKind == viewer_protocol::ClientKind::browser;
  // 1-3: the door.
  if (!accepting_.load(std::memory_order_acquire)) {
    return std::unexpected(EngineError::notAccepting);
  }
  // This check comes before anything is ended, so a refused viewer leaves the running session
  // alone.
  if (auto refusal = admissionRefusal(role, origin, false)) {
    return std::unexpected(*refusal);
  }
  // A guest never ends the owner's running session: only the owner (or the
  // Mac) may do that.
  if (role.isGuest()) {
    if (auto running = current(); running && !running->role.isGuest()) {
      log_.notice("viewer refused at start: the owner's session runs");
      return std::unexpected(EngineError::notAccepting);
    }
  }
  // 4: whatever runs ends now.
  if (auto previous = take()) {
    endByMac(previous, SessionEndReason::user);
  }
  // 5
  if (environment_.hooks.startMonitoring) {
    environment_.hooks.startMonitoring();
  }
  refreshPermissions();
  // 6-7
  const int maxWidth = static_cast<int>(std::clamp<int64_t>(hello.capabilities.maxWidth, 640, 16'384));
  // The clamp bounds what a Hello can ask for: 0 becomes 360 and 100,000 becomes 16,384.
  const int maxHeight = static_cast<int>(std::clamp<int64_t>(hello.capabilities.maxHeight, 360, 16'384));
  const auto choice = CodecPolicy::choose(hello);
  // 8
  media_transport::RateController::Config rateConfig;
  rateConfig.maxBitrate = browser ? config_.maxBrowserBitrate : config_.maxBitrate;
  rateConfig.startBitrate = config_.startBitrate;
  rateConfig.startupIncreasePerSecond = 2.5;
  media_transport::RateController controller(rateConfig);
  // 9-10
  const uint32_t display = sessionDisplay();
  // A view-only attach or a role without input turns input off, which also selects the shorter
  // feature list.
  const bool allowsInput = !viewOnly && role.allowsInput();
  std::vector<std::string> hostFeatures;
  const auto offered = [&](std::span<const ProtocolFeature> list) {
    for (const auto feature : list) {
      hostFeatures.emplace_back(viewer_protocol::toString(feature));
    }
  };
  allowsInput ? offered(kHostFeatures) : offered(kViewOnlyFeatures);
  // A feature is on only when the viewer lists it and this session offers it, so a view-only
  // viewer asking for the clipboard does not get it.
  const auto agreed = [&](ProtocolFeature feature) {
    return viewer_protocol::contains(hello.capabilities.features, feature) &&
           std::ranges::find(hostFeatures, viewer_protocol::toString(feature)) != hostFeatures.end();
  };
  SessionFeatures features{agreed(ProtocolFeature::clipboardText), agreed(ProtocolFeature::displaySwitch),
                           agreed(ProtocolFeature::longTermReference), agreed(ProtocolFeature::audio),
                           agreed(ProtocolFeature::fecReedSolomon)};
  // 11
  {
    std::lock_guard lock(shapeMutex_);
    lastShape_ = SessionShape{maxWidth, maxHeight, choice.codec, choice.chroma444, features.longTermReference};
  }
  // 12
  const auto [width, height] = captureSize(display, maxWidth, maxHeight);
  const auto startBitrate = clampedInteger(config_.startBitrate, 1, INT64_MAX / 2);
  // The full-size and the reduced encoder both get their settings here, so codec, frame rate and
  // long-term references agree between them.
  const auto shapeConfig = [&](int w, int h, int64_t bitrate) {
    auto encoderConfig = VideoEncoder::Config::recommended(w, h, choice.chroma444, bitrate);
    encoderConfig.codec = choice.codec;
    encoderConfig.frameRate = std::max(config_.frameRate, 1);
    if (config_.idleRefinement) {
      encoderConfig.idleRefinement = config_.idleRefinement;
    }
    // Comes last so that disabling wins over a configured refinement.
    if (config_.disablesIdleRefinement) {
      encoderConfig.idleRefinement.reset();
    }
    encoderConfig.longTermReferences = features.longTermReference;
    return encoderConfig;
  };
  const auto full = shapeConfig(width, height, startBitrate);
  // 13
  const bool reduced = browser && config_.reducedBrowserStart;
  lastReducedStart_.store(reduced, std::memory_order_release);
  EncoderCache::Encoder standby;
  auto start = full;
  if (reduced) {
    // A reduced start also takes a full-size encoder and keeps it as the session's standby.
    // Failure here is not fatal: the session goes on without one.
    if (auto taken = environment_.encoders->take(full)) {
      standby = std::move(*taken);
    }
    const double scale = media_transport::VideoQualityLadder::startRung.scale;
    const auto [w, h] = scaledPictureSize(width, height, scale);
    // A configured 2,000,000 becomes 150,000, while a configured 100,000 stays as it is.
    start = shapeConfig(w, h, std::min<int64_t>(startBitrate, static_cast<int64_t>(kReducedStartBitrate)));
    if (scale < 1) {
      start.minFrameQP = 24;
    }
  }
  // 14
  auto taken = environment_.encoders->take(start);
  if (!taken) {
    // The standby goes back to the pool; giveBack() ignores an empty pointer.
    environment_.encoders->giveBack(std::move(standby));
    return std::unexpected(taken.error());
  }
  std::shared_ptr<VideoEncoder> encoder = std::move(*taken);
  // 15: the source; its callbacks hold the engine weakly.
  capture::ScreenCapturer::Config sourceConfig;
  sourceConfig.displayID = display;
  sourceConfig.width = width;
  sourceConfig.height = height;
  sourceConfig.frameRate = std::max(config_.frameRate, 1);
  sourceConfig.chroma444 = choice.chroma444;
  sourceConfig.standbyFrameRate = config_.standbyFrameRate;
  // Both captures are weak, so the source keeps neither alive, and a frame that arrives after
  // either is gone is dropped.
  std::weak_ptr<HostEngine*> weakEngine = self_;
  std::weak_ptr<ViewerLink> weakViewer = viewer;
  auto source = environment_.makeSource(
      sourceConfig,
      [weakEngine, weakViewer](const capture::CapturedFrame& frame) {
        auto engine = weakEngine.lock();
        auto link = weakViewer.lock();
        if (engine && link) {
          (*engine)->submitFrame(frame, *link, 0, false, false);
        }
      },
      [](const std::optional<capture::CaptureError>&) {
        // Capture stops are handled by the pipeline recovery.
      });
  // 16
  const int maxFPS = std::max(config_.frameRate, 1);
  media_transport::VideoQualityLadder ladder(ladderConfig(), maxFPS, width, height, reduced);
  // The limiter, the sender's pacing and, on a reduced start, the encoder all begin with this one
  // value.
  const int startFPS = static_cast<int>(std::clamp<int64_t>(ladder.rung().fps, 1, maxFPS));
  if (reduced) {
    encoder->setFrameRate(startFPS);
  }
  detail::LowBandwidthState quality{std::move(ladder), media_transport::CaptureActivity(),
                            media_transport::FrameRateLimiter(maxFPS), false};
  quality.limiter.setFPS(startFPS);
  // 17
  int64_t changeCount = 0;
  if (features.clipboardText && environment_.pasteboard) {
    changeCount = environment_.pasteboard->changeCount();
  }
  refreshDisplayNames();
  // 18: the session record.
  TimerService* const sendTimers = environment_.sendTimers;
  // Captures the raw service pointer, so the send timer service has to outlive the scheduler and
  // the sender that use this clock.
  auto clock = [sendTimers] { return sendTimers->nowMicros(); };
  auto scheduler = std::make_shared<media_transport::MediaScheduler>(viewer->path(), schedulerConfig(browser), clock);
  auto sender = std::make_shared<media_transport::FrameSender>(
      scheduler->lane(media_transport::MediaScheduler::Class::video), std::nullopt, features.fecReedSolomon,
      retransmitConfig(), clock);
  detail::Pipeline pipeline{source, encoder, start.width, start.height, display, 0, 0, false};
  // Until the exchange of state_ below, no other thread can reach this session through the engine,
  // so most of its fields are filled in without locks.
  auto session = std::make_shared<Active>(viewer, scheduler, sender, std::move(pipeline), std::move(controller),
                                          std::move(quality),
                                          features.longTermReference && encoder->longTermReferencesActive(),
                                          liveSessions_);
  session->isBrowser = browser;
  session->role = role;
  session->origin = origin;
  session->allowsInput = allowsInput;
  session->device = hello.device;
  session->sinceMicros = environment_.wallMicros();
  session->startNanos = uptimeNanos();
  session->lastHeardNanos = session->startNanos;
  session->lastMessageNanos = session->startNanos;
  session->lastReportNanos = session->startNanos;
  // Sound needs the agreed feature, a configured source and a factory; without all three no bit
  // rate is reserved for it.
  if (features.audio && config_.audioSource != AudioSourceKind::none && environment_.makeAudioSender) {
    session->audio = environment_.makeAudioSender(*scheduler);
  }
  if (features.clipboardText) {
    session->clipboard = detail::ClipboardBridge{viewer_protocol::ClipboardInbox(true), changeCount, false};
  }
  session->lastSet = session->controller.targetBitrate();
  session->standby = standby;
  session->features = features;
  // A guest's session begins with sound off, so the startSound hook below is not called for it.
  session->soundOn = !role.isGuest();
  session->codec = choice.codec;
  session->chroma444 = choice.chroma444;
  session->maxWidth = maxWidth;
  session->maxHeight = maxHeight;
  if (timeLimit) {
    session->timeLimit = timeLimit->nanos;
  }
  session->timeLimitReason = SessionDeadline::endReason(hello);
  session->lockReasons =
      browser || viewer_protocol::contains(hello.capabilities.features, ProtocolFeature::lockOnEnd);
  session->releasesOnResume = resumeToken.has_value();
  session->sessionID = sessionID;
  session->hostFeatures = hostFeatures;
  // 19
  if (reduced) {
    session->startHoldRate = kStartHoldRate;
    sender->setFirstCopyHold(kStartHoldRate);
  }
  // 20
  if (session->audio) {
    // Worked out before locking, so the audio sender is not called with rateMutex held.
    const double reserve = audioReserve(*session->audio);
    std::lock_guard lock(session->rateMutex);
    session->controller.reserveAudio(reserve);
  }
  // 21: the drain timer on the send thread; it holds the scheduler only.
  {
    std::weak_ptr<media_transport::MediaScheduler> weakScheduler = scheduler;
    // Drains every 1,000 microseconds. The weak pointer keeps the timer from holding the scheduler
    // alive.
    session->drainTimer = sendTimers->repeat(sendTimers->nowMicros() + 1'000, 1'000, [weakScheduler] {
      if (auto s = weakScheduler.lock()) {
        s->drain();
      }
    });
  }
  // 22: publish.
  ActivePtr replaced;
  {
    std::lock_guard lock(stateMutex_);
    // From here on other threads can find the session and end it. A session pushed out by the
    // exchange is ended after the lock is released.
    replaced = std::exchange(state_, session);
  }
  if (replaced) {
    endByMac(replaced, SessionEndReason::user);
  }
  // 23: admission again.
  if (auto refusal = admissionRefusal(role, origin, true)) {
    // Catches a revocation recorded between the first check and publishing. takeIf() gives null
    // when another thread has already claimed the session, so it is not ended twice.
    if (auto mine = takeIf(session)) {
      end(mine, "refused at start");
    }
    return std::unexpected(*refusal);
  }
  // 24-25
  session->admitted.store(true, std::memory_order_release);
  {
    const double rate = session->lastSet;
    scheduler->setRate(rate);
    sender->setPacing(rate, startFPS, 0);
    viewer->noteBitrate(rate);
  }
  // 26
  setClipboardTimer(features.clipboardText && allowsInput);
  // 27-28
  {
    std::lock_guard lock(retryMutex_);
    retry_ = {};
  }
  // A capture that fails to start does not fail the attach: startCapture() records it and requests
  // a restart, and the viewer is still acknowledged.
  startCapture(session, source);
  // 29
  if (environment_.hooks.noteLiveDisplay) {
    environment_.hooks.noteLiveDisplay(display);
  }
  // 30-31
  auto ack = makeHelloAck(*session, resumeToken.has_value());
  ack.resumeToken = resumeToken;
  // The session may have been ended while the capture was starting; its viewer then gets an error
  // instead of an acknowledgement.
  if (!isCurrent(session)) {
    return std::unexpected(EngineError::revoked);
  }
  {
    // The HelloAck goes first, then every held message in order. Messages
    // sent meanwhile keep joining the held list (the gate is still closed)
    // and go out in their turn; the gate opens once the list is empty. The
    // viewer is never called with the gate locked.
    {
      // Read again because the tracker may have changed since makeHelloAck() copied it. This
      // overwrites the whole state, so the view-only setting has to be put back below.
      std::lock_guard tracker(trackerMutex_);
      ack.macState = tracker_.state();
    }
    if (!allowsInput) {
      ack.macState.input = viewer_protocol::MacState::Input::disabledByPolicy;
    }
    viewer->send(ControlMessage::helloAck{ack});
    for (;;) {
      std::vector<ControlMessage> held;
      {
        std::lock_guard gate(session->gateMutex);
        // The test for empty and the opening of the gate share one lock. Otherwise a message could
        // join the list between the two and be left behind by this loop.
        if (session->gate.held.empty()) {
          session->gate.acknowledged = true;
          break;
        }
        // If two messages are swapped out and a third arrives while they are being sent, it lands
        // in the emptied list and goes out in the next round.
        held.swap(session->gate.held);
      }
      for (const auto& message : held) {
        viewer->send(message);
      }
    }
  }
  // 32
  if (features.audio && session->soundOn && environment_.hooks.startSound) {
    environment_.hooks.startSound(sessionID);
  }
  // 33
  session->noteHeard(true, uptimeNanos());
  startTimers();
  // 34
  log_.notice("session {} started: {} {}×{} {}{}{}", shortID(sessionID), viewer_protocol::toString(hello.clientKind),
              start.width, start.height, viewer_protocol::toString(choice.codec), choice.chroma444 ? " 4:4:4" : "",
              allowsInput ? "" : " view only");
  // 35
  if (onViewerChange) {
    // Called with the attach turn still held, so a callback that calls attach() and waits for it
    // would block forever.
    onViewerChange(ActiveViewer{browser, session->sinceMicros, role, origin, hello.device});
  }
  return ack;
}

// Builds the acknowledgement from the session and the current displays and state; the caller adds
// the resume token.
viewer_protocol::HelloAck HostEngine::makeHelloAck(const Active& session, bool resuming) const {
  viewer_protocol::HelloAck ack;
  ack.hostChainHeadHash = "";
  ack.sessionID = session.sessionID;
  ack.policy = viewer_protocol::HostPolicy::unattended;
  {
    std::lock_guard lock(trackerMutex_);
    ack.macState = tracker_.state();
  }
  if (!session.allowsInput) {
    ack.macState.input = viewer_protocol::MacState::Input::disabledByPolicy;
  }
  if (environment_.listDisplays) {
    ack.displays = environment_.listDisplays();
  }
  ack.hostCapabilities.hevc444Encode = true;
  ack.hostCapabilities.audio = config_.audioSource != AudioSourceKind::none && opusAvailable();
  ack.hostCapabilities.authRestart = false;
  std::vector<std::string> words;
  for (const auto& word : session.hostFeatures) {
    // Locking on leaving needs input that can be posted.
    if (word == viewer_protocol::toString(ProtocolFeature::lockOnEnd) && !session.allowsInput) {
      continue;
    }
    words.push_back(word);
  }
  // These two depend on the resume token alone and are not in the session's hostFeatures.
  if (resuming) {
    words.emplace_back(viewer_protocol::toString(ProtocolFeature::fastResume));
    words.emplace_back(viewer_protocol::toString(ProtocolFeature::movingClose));
  }
  ack.hostCapabilities.features = std::move(words);
  const uint64_t limit = session.timeLimit.load(std::memory_order_acquire);
  // The largest value means no limit, and sessionEndsIn then stays unset.
  if (limit != std::numeric_limits<uint64_t>::max()) {
    ack.sessionEndsIn = SessionDeadline{limit}.secondsLeft(environment_.rawNanos());
  }
  return ack;
}

void HostEngine::startCapture(const ActivePtr& session, const std::shared_ptr<FrameSource>& source) {
  auto started = source->start();
  if (started) {
    // No engine lock is held during start(), so the session may have ended or its pipeline moved
    // to another source meanwhile. This source is then stopped, and neither the retry state nor
    // the tracker is touched.
    bool stillOurs = false;
    if (isCurrent(session)) {
      std::lock_guard lock(session->pipelineMutex);
      stillOurs = session->pipeline.capturer == source;
    }
    if (!stillOurs) {
      source->stop();
      return;
    }
    {
      std::lock_guard lock(retryMutex_);
      retry_ = {};
    }
    std::lock_guard lock(trackerMutex_);
    tracker_.apply(MacStateTracker::Capture{MacStateTracker::CaptureOutcome::running});
    return;
  }
  log_.error("capture failed to start: {}", describe(started.error()));
  {
    std::lock_guard lock(trackerMutex_);
    tracker_.apply(MacStateTracker::Capture{MacStateTracker::CaptureOutcome::failed});
  }
  // Restarting is left to the hook; this function makes one attempt.
  if (environment_.hooks.scheduleCaptureRestart) {
    environment_.hooks.scheduleCaptureRestart();
  }
}

}  // namespace halvern::halvern_host::engine
