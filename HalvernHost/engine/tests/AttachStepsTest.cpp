/*
 * Checks what attaching a viewer sets in motion in the engine: clipboard polling, display names,
 * the sound sender, reported permissions and a pipeline restart. The tests build an engine from an
 * adjusted environment, mostly attach a viewer, move virtual time by hand where timers matter, and
 * compare counts or states. Table-driven tests drop the engine at the end of a case, before the
 * locals that its hooks and pointers refer to.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "HalvernHost/engine/tests/EngineFixture.hpp"

namespace halvern::halvern_host::engine::testing {
namespace {

// Counts how often the engine reads the change count.
class CountingPasteboard final : public Pasteboard {
 public:
  // The fixed value makes the clipboard look unchanged; the counter is mutable because this method
  // is const.
  [[nodiscard]] int64_t changeCount() const override {
    reads.fetch_add(1);
    return 42;
  }
  mutable std::atomic<int> reads{0};
};

// A minimal AudioSender for the factory hook to return; the test counts how many are made, not
// what they do.
class NoSoundSender final : public AudioSender {
 public:
  [[nodiscard]] bool starved() const override { return true; }
  [[nodiscard]] double budgetBitrate() const override { return 0; }
  [[nodiscard]] int redundancy() const override { return 0; }
};

class AttachStepsTest : public EngineFixture {
 protected:
  static viewer_protocol::Hello helloWith(std::vector<std::string> features) {
    auto h = hello();
    h.capabilities.features = std::move(features);
    return h;
  }

  // Varies the Hello and viewOnly while the owner role and the remaining arguments stay fixed, so
  // differences between cases come from the table.
  std::expected<viewer_protocol::HelloAck, HostEngine::AttachError> attachAs(const std::shared_ptr<MemoryViewer>& v,
                                                                             viewer_protocol::Hello h,
                                                                             bool viewOnly = false) {
    return engine_->attach(v, h, HostEngine::SessionRole::owner(), std::nullopt, viewOnly, "0123456789abcdef",
                           std::nullopt, std::nullopt);
  }

  CountingPasteboard pasteboard_;
};

TEST_F(AttachStepsTest, TheClipboardTimerPollsEvery250MsWhileClipboardAndInputAreAllowed) {
  struct Case {
    const char* name;
    std::vector<std::string> features;
    bool viewOnly;
    bool polls;
  };
  // Polling needs both conditions, so the two negative rows each take one away.
  const Case cases[] = {
      {"clipboard and input", {"clipboardText"}, false, true},
      {"view only", {"clipboardText"}, true, false},
      {"no clipboard", {"fecReedSolomon"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment();
    int polls = 0;
    env.hooks.pollClipboard = [&] { ++polls; };
    env.pasteboard = &pasteboard_;
    // The pasteboard outlives the case, so reads of the previous one are cleared before the new
    // engine is built.
    pasteboard_.reads = 0;
    makeEngine(config(), env);
    auto viewer = std::make_shared<MemoryViewer>();
    ASSERT_TRUE(attachAs(viewer, helloWith(c.features), c.viewOnly).has_value());
    // The change count is read only for a session that exchanges clipboard text.
    EXPECT_EQ(pasteboard_.reads.load() > 0, c.features.front() == "clipboardText" && !c.viewOnly);
    EXPECT_EQ(engine_->clipboardTimerRunning(), c.polls);
    // One millisecond short of the period, so a poll made at attach or too early would show.
    timers_.advance(249 * kMillis);
    EXPECT_EQ(polls, 0);
    timers_.advance(1 * kMillis);
    EXPECT_EQ(polls, c.polls ? 1 : 0);
    // Now 1,000 ms after attach: firings at 250, 500, 750 and 1,000 ms make 4.
    timers_.advance(750 * kMillis);
    EXPECT_EQ(polls, c.polls ? 4 : 0);
    engine_->detach(*viewer);
    EXPECT_FALSE(engine_->clipboardTimerRunning());
    // Two further periods, in which a timer left running would raise the count to 6.
    timers_.advance(500 * kMillis);
    EXPECT_EQ(polls, c.polls ? 4 : 0);
    expectNothingLeft();
    engine_.reset();
  }
}

TEST_F(AttachStepsTest, AttachRefreshesTheDisplayNames) {
  auto env = environment();
  env.listScreens = [] { return std::vector<DisplayNames::Screen>{{1, "Studio screen"}}; };
  makeEngine(config(), env);
  // Cleared after the engine is built, so the name found below must come from attach and not from
  // construction.
  DisplayNames::replace({});
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  EXPECT_EQ(DisplayNames::nameOf(1), "Studio screen");
  engine_->detach(*viewer);
  DisplayNames::replace({});
}

TEST_F(AttachStepsTest, ASoundSenderIsMadeOnlyForAgreedSoundFromARealSource) {
  struct Case {
    const char* name;
    AudioSourceKind source;
    std::vector<std::string> features;
    int made;
  };
  // Sound needs a source and an offer from the viewer; each negative row lacks one of them.
  const Case cases[] = {
      {"sound agreed", AudioSourceKind::synthetic, {"audio"}, 1},
      {"no sound source", AudioSourceKind::none, {"audio"}, 0},
      {"sound not offered", AudioSourceKind::synthetic, {"fecReedSolomon"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment();
    int made = 0;
    env.makeAudioSender = [&](media_transport::MediaScheduler&) -> std::shared_ptr<AudioSender> {
      ++made;
      return std::make_shared<NoSoundSender>();
    };
    auto cfg = config();
    cfg.audioSource = c.source;
    makeEngine(cfg, env);
    auto viewer = std::make_shared<MemoryViewer>();
    ASSERT_TRUE(attachAs(viewer, helloWith(c.features)).has_value());
    EXPECT_EQ(made, c.made);
    engine_->detach(*viewer);
    expectNothingLeft();
    engine_.reset();
  }
}

TEST_F(AttachStepsTest, PermissionsReachTheMacState) {
  using viewer_protocol::MacState;
  struct Case {
    const char* name;
    bool screenSource;
    bool screenRecording;
    bool input;
    MacState::Capture capture;
    MacState::Input inputState;
  };
  // The first two rows both lack the recording permission and differ in the source, which shows
  // that its absence matters for a screen source and not for a synthetic one.
  const Case cases[] = {
      {"screen without recording", true, false, true, MacState::Capture::permissionMissing, MacState::Input::ok},
      {"synthetic needs no recording", false, false, true, MacState::Capture::ok, MacState::Input::ok},
      {"no input permission", true, true, false, MacState::Capture::ok, MacState::Input::viewOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedPermissions permissions(c.screenRecording, c.input);
    auto env = environment();
    env.permissions = &permissions;
    auto cfg = config();
    if (c.screenSource) {
      cfg.source = FrameSourceKind{FrameSourceKind::Screen{}};
    }
    makeEngine(cfg, env);
    EXPECT_EQ(engine_->macState().capture, c.capture);
    EXPECT_EQ(engine_->macState().input, c.inputState);
    engine_.reset();
  }
}

TEST_F(AttachStepsTest, ScreenRecordingGrantedDuringASessionRestartsItsPipelineOnce) {
  FixedPermissions permissions(false, true);
  auto env = environment();
  env.permissions = &permissions;
  int restarts = 0;
  env.hooks.restartPipeline = [&] { ++restarts; };
  auto cfg = config();
  cfg.source = FrameSourceKind{FrameSourceKind::Screen{}};
  makeEngine(cfg, env);
  // Granted without a session: nothing to restart.
  permissions.set(true, true);
  engine_->refreshPermissions();
  // Runs work posted to the manual timers, so a restart queued there would have been counted by
  // now.
  timers_.advance(1 * kMillis);
  EXPECT_EQ(restarts, 0);
  // No refresh call follows, so permissionMissing after the attach shows that the loss is noticed
  // without one.
  permissions.set(false, true);
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  EXPECT_EQ(engine_->macState().capture, viewer_protocol::MacState::Capture::permissionMissing);
  permissions.set(true, true);
  engine_->refreshPermissions();
  engine_->refreshPermissions();  // still granted: no second restart
  timers_.advance(1 * kMillis);
  // Two refreshes saw the permission granted, but the change from missing to granted happened
  // once.
  EXPECT_EQ(restarts, 1);
  engine_->detach(*viewer);
}

}  // namespace
}  // namespace halvern::halvern_host::engine::testing
