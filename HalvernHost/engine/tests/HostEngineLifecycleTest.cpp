/*
 * Follows viewer sessions from attach to end on the fixture's virtual clock and checks what each
 * party sees: the viewer its messages and frames, the runtime its viewer changes, the log its
 * texts, and the cache its returned encoders. Endings by replacement, departure, time limit,
 * failure and refusal are covered, and most finish by checking that no timer, source or session
 * remains. Admission rules for guests, revoked account sessions and a host that is not accepting
 * are tested here too, as are picture size and encoder reuse.
 */
#include <gtest/gtest.h>

#include "HalvernHost/engine/tests/EngineFixture.hpp"

namespace halvern::halvern_host::engine::testing {
namespace {

using viewer_protocol::ControlMessage;
using viewer_protocol::SessionEndReason;

// Gives the reason in the first session end message, or nothing when none was sent. That is
// separate from the viewer's `closed()`, which reports how its connection was closed, so tests can
// check both.
std::optional<SessionEndReason> sessionEnd(const MemoryViewer& viewer) {
  for (const auto& message : viewer.messages()) {
    if (const auto* end = message.get<ControlMessage::sessionEnd>()) {
      return end->reason;
    }
  }
  return std::nullopt;
}

class HostEngineLifecycleTest : public EngineFixture {};

TEST_F(HostEngineLifecycleTest, AttachAnswersFirstThenStreamsFromAKeyFrame) {
  makeEngine();
  auto viewer = std::make_shared<MemoryViewer>();
  auto ack = attach(viewer);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->sessionID, "0123456789abcdef");
  EXPECT_EQ(ack->sessionEndsIn, std::nullopt);
  EXPECT_EQ(ack->macState.capture, viewer_protocol::MacState::Capture::ok);
  const auto messages = viewer->messages();
  ASSERT_FALSE(messages.empty());
  ASSERT_TRUE(messages.front().is<ControlMessage::helloAck>());
  // The acknowledgement returned to the caller and the one sent to the viewer must be the same.
  EXPECT_EQ(messages.front().get<ControlMessage::helloAck>()->value, *ack);
  // The log shortens the session ID to its first eight characters.
  EXPECT_TRUE(logged("session 01234567 started: mac 640×360 h264"));
  ASSERT_EQ(viewerChanges_.size(), 1U);
  EXPECT_FALSE(viewerChanges_.front()->isBrowser);

  timers_.advance(500 * kMillis);
  const auto frames = viewer->frames();
  // Half a second at 30 frames per second offers about 15 pictures; the low bound leaves room for
  // pacing.
  ASSERT_GE(frames.size(), 5U);
  EXPECT_TRUE(frames.front().wire.flags.contains(viewer_protocol::VideoFlags::keyframe));
  EXPECT_TRUE(frames.front().encoded.isKeyframe);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Counted from the first frame's own number, so the test does not depend on where numbering
    // starts.
    EXPECT_EQ(frames[i].wire.frameSeq, frames.front().wire.frameSeq + i);  // numbered without gaps
    EXPECT_EQ(frames[i].wire.display, 0);                                  // the first display epoch
    ASSERT_TRUE(frames[i].picture.has_value());
    EXPECT_EQ(frames[i].picture->width(), 640);
  }
  const auto snapshot = engine_->snapshot();
  EXPECT_TRUE(snapshot.viewing);
  // The opening frame is the only key frame: the steady stream must not ask for another.
  EXPECT_EQ(snapshot.keyframes, 1);
  // One buffer serves every frame: it grows far less often than frames go out.
  EXPECT_GE(snapshot.packerGrowths, 1);
  EXPECT_LT(snapshot.packerGrowths, snapshot.framesSent);
  // Read after the frames were copied, so it can only be equal or higher.
  EXPECT_GE(snapshot.framesSent, static_cast<int64_t>(frames.size()));
}

TEST_F(HostEngineLifecycleTest, SecondAttachEndsTheFirstSession) {
  makeEngine();
  auto first = std::make_shared<MemoryViewer>();
  auto second = std::make_shared<MemoryViewer>();
  // The two IDs differ within their first eight characters, so the log line below can belong to
  // the first session only.
  ASSERT_TRUE(attach(first, "aaaaaaaa11").has_value());
  timers_.advance(100 * kMillis);
  ASSERT_TRUE(attach(second, "bbbbbbbb22").has_value());
  EXPECT_EQ(sessionEnd(*first), SessionEndReason::user);
  EXPECT_EQ(first->closed(), SessionEndReason::user);
  EXPECT_EQ(sessionEnd(*second), std::nullopt);
  EXPECT_TRUE(loggedPrefix("session aaaaaaaa ended: the Mac ended it (user); sent "));
  EXPECT_EQ(engine_->liveSessions(), 1);
  // The replaced session's source must have stopped, or two captures would run side by side.
  EXPECT_EQ(runningSources(), 1);
  // The first session ended before the second was built: the runtime hears
  // the first viewer, nothing, then the second; the successor's timers run.
  EXPECT_TRUE(engine_->timersRunning());
  ASSERT_EQ(viewerChanges_.size(), 3U);
  EXPECT_TRUE(viewerChanges_[0].has_value());
  EXPECT_FALSE(viewerChanges_[1].has_value());
  EXPECT_TRUE(viewerChanges_[2].has_value());
  const auto before = first->frameCount();
  // Time goes on for both viewers, but only the successor may receive frames.
  timers_.advance(200 * kMillis);
  EXPECT_EQ(first->frameCount(), before);
  EXPECT_GT(second->frameCount(), 0U);
  // Detach from the replaced viewer changes nothing.
  engine_->detach(*first);
  EXPECT_TRUE(engine_->snapshot().viewing);
}

TEST_F(HostEngineLifecycleTest, DetachLeavesNothingBehindAndReturnsTheEncoder) {
  makeEngine();
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  timers_.advance(100 * kMillis);
  engine_->detach(*viewer);
  expectNothingLeft();
  EXPECT_EQ(sessionEnd(*viewer), std::nullopt);  // nothing is sent to a viewer that left
  // The encoder goes back to the cache when the session ends, ready for the next one.
  EXPECT_EQ(cache_.idleCount(), 1U);
  ASSERT_EQ(viewerChanges_.size(), 2U);
  // The empty entry tells the runtime that nobody is viewing any more.
  EXPECT_FALSE(viewerChanges_[1].has_value());
  EXPECT_TRUE(loggedPrefix("session 01234567 ended: the viewer left or its connection closed; sent "));
  // The next session of the same shape takes the warm encoder.
  auto next = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(next).has_value());
  EXPECT_EQ(cache_.statistics().reused, 1);
  engine_->detach(*next);
  expectNothingLeft();
}

TEST_F(HostEngineLifecycleTest, TimeLimitEndsTheSessionOnce) {
  makeEngine();
  auto viewer = std::make_shared<MemoryViewer>();
  // The same conversion as the environment's raw clock, so the deadline lies on the engine's own
  // time line.
  const uint64_t now = timers_.nowMicros() * 1000;
  auto ack = attach(viewer, "0123456789abcdef", SessionDeadline{now + 1'200'000'000});
  ASSERT_TRUE(ack.has_value());
  // 1.2 s remain and seconds are rounded up, so the viewer is told 2.
  EXPECT_EQ(ack->sessionEndsIn, 2);
  // 1.1 s is just short of the limit; the next step reaches 1.4 s and passes it.
  timers_.advance(1'100 * kMillis);
  EXPECT_TRUE(engine_->snapshot().viewing);
  timers_.advance(300 * kMillis);
  EXPECT_EQ(sessionEnd(*viewer), SessionEndReason::timeLimit);
  EXPECT_EQ(viewer->closed(), SessionEndReason::timeLimit);
  // Counts the log lines, because a timer that fires again after the limit would otherwise go
  // unnoticed.
  int reached = 0;
  for (const auto& record : log_->records()) {
    reached += record.message == "session 01234567: time limit reached" ? 1 : 0;
  }
  EXPECT_EQ(reached, 1);
  expectNothingLeft();
}

TEST_F(HostEngineLifecycleTest, ViewerWithoutTheTimeLimitFeatureIsToldError) {
  makeEngine();
  auto viewer = std::make_shared<MemoryViewer>();
  auto h = hello();
  // The fixture's hello lists timeLimit; without it the viewer would not understand that reason.
  h.capabilities.features = std::vector<std::string>{};
  const uint64_t now = timers_.nowMicros() * 1000;
  // The deadline has already been reached, yet attach succeeds: the limit is enforced once the
  // timers run.
  ASSERT_TRUE(engine_
                  ->attach(viewer, h, HostEngine::SessionRole::owner(), std::nullopt, false, "s", std::nullopt,
                           SessionDeadline{now})
                  .has_value());
  timers_.advance(200 * kMillis);
  EXPECT_EQ(sessionEnd(*viewer), SessionEndReason::error);
  expectNothingLeft();
}

TEST_F(HostEngineLifecycleTest, EncoderFailureLeavesNoSession) {
  auto env = environment();
  // An empty platform makes every take fail, while the rest of the environment stays usable.
  EncoderCache failing(capture::VideoEncoder::Platform{}, log_);
  env.encoders = &failing;
  makeEngine(config(), env);
  auto viewer = std::make_shared<MemoryViewer>();
  auto result = attach(viewer);
  ASSERT_FALSE(result.has_value());
  // The encoder's own error reaches the caller unchanged, not turned into an engine error.
  ASSERT_TRUE(std::holds_alternative<capture::MediaError>(result.error()));
  // No acknowledgement may go out before the encoder exists, or the viewer would wait for a
  // session that never comes.
  EXPECT_TRUE(viewer->messages().empty());
  expectNothingLeft();
  EXPECT_TRUE(viewerChanges_.empty());
}

// A source whose start always fails.
class FailingSource final : public FrameSource {
 public:
  [[nodiscard]] std::expected<void, capture::CaptureError> start() override {
    return std::unexpected(capture::CaptureError::system("no stream"));
  }
  void stop() override {}
  // With no picture to fall back on, the session cannot send even one frame.
  [[nodiscard]] std::optional<capture::CapturedFrame> latestFrame() const override { return std::nullopt; }
  void activate(FrameCallback, StopCallback) override {}
  void standBy(StopCallback) override {}
};

TEST_F(HostEngineLifecycleTest, CaptureThatCannotStartKeepsTheSessionAndAsksForARestart) {
  auto env = environment();
  int restarts = 0;
  env.makeSource = [](const capture::ScreenCapturer::Config&, FrameSource::FrameCallback, FrameSource::StopCallback) {
    return std::make_shared<FailingSource>();
  };
  // The hook only counts and restarts nothing, so capture remains stalled for the rest of the
  // session.
  env.hooks.scheduleCaptureRestart = [&] { ++restarts; };
  makeEngine(config(), env);
  auto viewer = std::make_shared<MemoryViewer>();
  auto ack = attach(viewer);
  ASSERT_TRUE(ack.has_value());
  // A failed capture start does not refuse the viewer; the acknowledgement reports the stall
  // instead.
  EXPECT_EQ(ack->macState.capture, viewer_protocol::MacState::Capture::stalled);
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(loggedPrefix("capture failed to start: "));
  timers_.advance(300 * kMillis);
  EXPECT_EQ(viewer->frameCount(), 0U);
  engine_->detach(*viewer);
  expectNothingLeft();
  // The stall belonged to the session, so the state is back to normal once it ends.
  EXPECT_EQ(engine_->macState().capture, viewer_protocol::MacState::Capture::ok);
}

TEST_F(HostEngineLifecycleTest, RefusalAfterPublishingEndsTheNewSession) {
  makeEngine();
  int asked = 0;
  // The gate lets the first question pass and refuses the second. The engine asks again after
  // publishing the session, which catches access that ended while it was being built.
  engine_->startGate = [&](const HostEngine::SessionRole&) { return ++asked == 1; };
  auto viewer = std::make_shared<MemoryViewer>();
  auto result = attach(viewer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(std::get<EngineError>(result.error()), EngineError::revoked);
  EXPECT_TRUE(logged("viewer refused at start: its access ended"));
  // The session already existed at the second question, so it is ended like any other and leaves
  // an end line in the log.
  EXPECT_TRUE(loggedPrefix("session 01234567 ended: refused at start; sent "));
  expectNothingLeft();
  EXPECT_TRUE(viewerChanges_.empty());  // never admitted
}

TEST_F(HostEngineLifecycleTest, RefusedAtTheDoorLeavesTheRunningSession) {
  makeEngine();
  auto owner = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(owner).has_value());
  // Affects new viewers only; the running session goes on.
  engine_->setAccepting(false);
  auto late = std::make_shared<MemoryViewer>();
  auto refused = attach(late, "late");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<EngineError>(refused.error()), EngineError::notAccepting);
  EXPECT_TRUE(engine_->snapshot().viewing);
  // The refusal must come before the step that ends the current session, or a viewer who is turned
  // away would still throw out the owner.
  EXPECT_EQ(sessionEnd(*owner), std::nullopt);
}

TEST_F(HostEngineLifecycleTest, GuestCannotEndTheOwnersSession) {
  makeEngine();
  auto owner = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(owner).has_value());
  auto guest = std::make_shared<MemoryViewer>();
  auto result = attach(guest, "guest", std::nullopt,
                       HostEngine::SessionRole::guest("grant", server::TicketPermission::control));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(std::get<EngineError>(result.error()), EngineError::notAccepting);
  EXPECT_EQ(sessionEnd(*owner), std::nullopt);
  // The snapshot carries the full ID, unlike the log.
  EXPECT_EQ(engine_->snapshot().sessionID, "0123456789abcdef");
  // Without an owner session the guest gets in; a view-only guest sees so.
  engine_->detach(*owner);
  auto ack = attach(guest, "guest", std::nullopt,
                    HostEngine::SessionRole::guest("grant", server::TicketPermission::view));
  ASSERT_TRUE(ack.has_value());
  // The viewer learns from the acknowledgement that its input is not accepted, so it need not find
  // out by trying.
  EXPECT_EQ(ack->macState.input, viewer_protocol::MacState::Input::disabledByPolicy);
  EXPECT_EQ(ack->hostCapabilities.features,
            (std::vector<std::string>{"longTermReference", "audio", "fecReedSolomon"}));
  // An ID shorter than eight characters is logged in full.
  EXPECT_TRUE(logged("session guest started: mac 640×360 h264 view only"));
}

TEST_F(HostEngineLifecycleTest, BrowserStartsReducedWithAFullSizeStandby) {
  makeEngine();
  auto viewer = std::make_shared<MemoryViewer>();
  auto h = hello(viewer_protocol::ClientKind::browser);
  ASSERT_TRUE(attach(viewer, "browser1", std::nullopt, HostEngine::SessionRole::owner(), h).has_value());
  const auto snapshot = engine_->snapshot();
  // Half of 640×360 on each side, so the first frames carry a quarter of the pixels.
  EXPECT_EQ(snapshot.width, 320);
  EXPECT_EQ(snapshot.height, 180);
  EXPECT_EQ(cache_.statistics().created, 2);  // the reduced encoder and the standby
  engine_->detach(*viewer);
  // Both fit, as the pool keeps two idle encoders.
  EXPECT_EQ(cache_.idleCount(), 2U);  // both went back
  expectNothingLeft();
}

TEST_F(HostEngineLifecycleTest, SmallViewerGetsAtLeast640By360) {
  makeEngine();
  auto viewer = std::make_shared<MemoryViewer>();
  auto h = hello();
  // Both limits are below the minimum of 640×360, so the engine raises them instead of following
  // the viewer.
  h.capabilities.maxWidth = 320;
  h.capabilities.maxHeight = 200;
  ASSERT_TRUE(attach(viewer, "small", std::nullopt, HostEngine::SessionRole::owner(), h).has_value());
  EXPECT_EQ(engine_->snapshot().width, 640);
  EXPECT_EQ(engine_->lastShape()->maxHeight, 360);
}

}  // namespace
}  // namespace halvern::halvern_host::engine::testing

namespace halvern::halvern_host::engine::testing {
namespace {

TEST_F(HostEngineLifecycleTest, RevokedAccountSessionIsRefusedAtTheDoor) {
  makeEngine();
  const HostEngine::TicketOrigin origin{"account-1", std::string("sid-1")};
  // Revoked before any viewer attaches, so the engine has to remember it. The time equals the
  // fixture's fixed wall clock.
  engine_->revoke(server::Revocation::sessions({"sid-1"}), 1'800'000'000'000'000);
  auto viewer = std::make_shared<MemoryViewer>();
  auto refused = engine_->attach(viewer, hello(), HostEngine::SessionRole::owner(), origin, false, "revoked1",
                                 std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<EngineError>(refused.error()), EngineError::revoked);
  EXPECT_TRUE(logged("viewer refused at start: its account session was revoked"));
  expectNothingLeft();
  // Another account session of the same account is let in.
  const HostEngine::TicketOrigin other{"account-1", std::string("sid-2")};
  EXPECT_TRUE(engine_->attach(viewer, hello(), HostEngine::SessionRole::owner(), other, false, "allowed1",
                              std::nullopt, std::nullopt)
                  .has_value());
}

TEST_F(HostEngineLifecycleTest, OnlyTheScreenSourcePrefetchesDisplays) {
  for (const bool screen : {false, true}) {
    SCOPED_TRACE(screen);
    auto env = environment();
    int prefetches = 0;
    env.hooks.prefetchDisplays = [&] { ++prefetches; };
    auto c = config();
    // A default source kind is the screen. Synthetic pictures need no display list, so preparing
    // for a viewer must not fetch one.
    c.source = screen ? FrameSourceKind{} : FrameSourceKind{FrameSourceKind::Synthetic{}};
    makeEngine(c, env);
    engine_->prepareForViewer();
    EXPECT_EQ(prefetches, screen ? 1 : 0);
  }
}

TEST_F(HostEngineLifecycleTest, PrewarmedEncoderServesAMatchingSessionOnly) {
  makeEngine();
  // What the next session of this shape starts with.
  auto expected = capture::VideoEncoder::Config::recommended(640, 360, false, 2'500'000);
  expected.codec = viewer_protocol::VideoCodec::h264;
  expected.frameRate = 30;
  auto other = expected;
  other.frameRate = 60;
  // The encoder that does not match comes first, so a cache that simply handed out its oldest
  // would be caught.
  cache_.prewarm({other, expected});
  ASSERT_EQ(cache_.statistics().created, 2);
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  EXPECT_EQ(cache_.statistics().reused, 1);
  // Still two: the session was served entirely from the pool.
  EXPECT_EQ(cache_.statistics().created, 2);
  engine_->detach(*viewer);
  // A session of another shape cannot use either idle encoder.
  cache_.dropIdle();
  cache_.prewarm({other});
  auto small = std::make_shared<MemoryViewer>();
  auto h = hello();
  // Changes the codec as well as the frame rate compared with the idle encoder.
  h.capabilities.decodes = std::vector<std::string>{"hevc"};
  ASSERT_TRUE(attach(small, "hevc-viewer", std::nullopt, HostEngine::SessionRole::owner(), h).has_value());
  EXPECT_EQ(cache_.statistics().reused, 1);
  // Two from the first prewarm, one from the second and one for the hevc session.
  EXPECT_EQ(cache_.statistics().created, 4);
  engine_->detach(*small);
  expectNothingLeft();
}

}  // namespace
}  // namespace halvern::halvern_host::engine::testing
