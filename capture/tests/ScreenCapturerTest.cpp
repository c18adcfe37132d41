/*
 * Tests the capturer's logic without a real screen, using a fake screen system, a fixed clock and
 * a hand-set power reading. Calls on the capturer go down to the fake, which records the settings,
 * updates and stops it receives; the tests play the screen's part by calling the recorded stream's
 * output themselves. Work the capturer hands to its executor lands in a queue and waits for
 * runJobs(), so a test decides when a mode change reaches the stream. Display prefetches are the
 * exception: they run on real threads.
 */
#include "capture/ScreenCapturer.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace halvern::capture {
namespace {

// A screen system in memory: records what the capturer asks of it.
class FakeScreenSystem final : public ScreenSystem {
 public:
  // `owner` is set by openStream() and must be there before the first update(), which reads the
  // failure to return through it.
  struct Stream final : CaptureStream {
    FakeScreenSystem* owner;
    StreamOutput output;
    std::vector<StreamSettings> updates;
    int stops = 0;
    std::expected<void, CaptureError> update(const StreamSettings& settings) override {
      // Recorded before the failure check, so a refused update counts too;
      // FailedUpdateStopsTheConsumer relies on that.
      updates.push_back(settings);
      if (owner->failUpdates) return std::unexpected(*owner->failUpdates);
      return {};
    }
    void stop() override { ++stops; }
  };

  // What the capturer holds: forwards to a Stream the fake keeps, so tests
  // can look at a stream after the capturer let it go.
  struct Handle final : CaptureStream {
    std::shared_ptr<Stream> stream;
    std::expected<void, CaptureError> update(const StreamSettings& settings) override {
      return stream->update(settings);
    }
    void stop() override { stream->stop(); }
  };

  bool permission = true;
  std::vector<DisplayDescription> displays{{7, "left", 0, 0, 1920, 1080, true}, {9, "right", 1920, 0, 2880, 1800, false}};
  std::atomic<int> listCalls{0};  // also counted on prefetch threads
  std::vector<StreamSettings> opened;
  std::vector<std::shared_ptr<Stream>> streams;
  // Stays valid after the capturer drops its handle, because `streams` shares ownership until the
  // fixture ends.
  Stream* last = nullptr;  // the newest of `streams`
  std::function<void()> whileOpening;
  std::optional<CaptureError> failUpdates;

  bool hasPermission() override { return permission; }
  std::expected<std::vector<DisplayDescription>, CaptureError> listDisplays() override {
    ++listCalls;
    return displays;
  }
  std::expected<std::unique_ptr<CaptureStream>, CaptureError> openStream(const DisplayDescription&,
                                                                        const StreamSettings& settings,
                                                                        StreamOutput output) override {
    opened.push_back(settings);
    auto stream = std::make_shared<Stream>();
    stream->owner = this;
    stream->output = std::move(output);
    streams.push_back(stream);
    last = stream.get();
    // Runs before the handle is returned, so the hook acts while the capturer's start() is still
    // waiting for its stream.
    if (whileOpening) whileOpening();
    auto handle = std::make_unique<Handle>();
    handle->stream = std::move(stream);
    return handle;
  }
};

std::shared_ptr<const PixelBuffer> image() {
  return std::make_shared<const PixelBuffer>(*PixelBuffer::make(PixelFormat::nv12, 2, 2));
}

class ScreenCapturerTest : public ::testing::Test {
 protected:
  ScreenCapturer::Environment environment() {
    // The clock and the power object are passed as plain pointers into the fixture, while the
    // screen system and the prefetch are shared.
    return ScreenCapturer::Environment{system, prefetch, &clock, &power,
                                       [this](std::function<void()> job) { jobs.push_back(std::move(job)); }};
  }
  // Takes a job off the queue before running it, and checks the queue again afterwards, so jobs
  // queued by a running job are run in the same call.
  void runJobs() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
  }

  // Declared before `prefetch`, whose initializer uses it; members are initialized in the order of
  // declaration.
  base::ThreadSpawner threads;  // prefetches
  std::shared_ptr<FakeScreenSystem> system = std::make_shared<FakeScreenSystem>();
  std::shared_ptr<ScreenCapturer::DisplayPrefetch> prefetch = std::make_shared<ScreenCapturer::DisplayPrefetch>(
      ScreenCapturer::DisplayPrefetch::contentFreshness, threads.function());
  // In microseconds: the tests start at 5 s, and time moves only through advance().
  base::FixedClock clock{5'000'000};
  PowerSaving::Reading reading{};
  PowerSaving power{[this] { return reading; }};
  std::deque<std::function<void()>> jobs;
  std::vector<std::optional<CaptureError>> stops;
  ScreenCapturer::StopCallback onStop = [this](const std::optional<CaptureError>& e) { stops.push_back(e); };
};

TEST(ScreenCapturerShapeTest, ShapeRule) {
  struct Case {
    const char* name;
    int frameRate;
    std::optional<int> standbyRate;
    bool active;
    bool saving;
    ScreenCapturer::Shape shape;
  };
  // The shape's second number is 5 while active and 3 in standby. In standby the rate is the
  // lowest of the configured rate, the standby rate and the power limit, as far as they are set:
  // 60 with a standby rate of 5 gives 5, 60 under the limit of 30 gives 30, and 24 stays 24. Rates
  // below 1 become 1.
  const Case cases[] = {
      {"standby at its own rate", 60, 5, false, false, {5, 3}},
      {"active ignores the standby rate", 60, 5, true, false, {60, 5}},
      {"standby rate above the active rate", 30, 50, false, false, {30, 3}},
      {"power limit in standby", 60, std::nullopt, false, true, {30, 3}},
      {"no power limit in standby", 60, std::nullopt, false, false, {60, 3}},
      {"power limit never while active", 60, std::nullopt, true, true, {60, 5}},
      {"power limit above the rate", 24, std::nullopt, false, true, {24, 3}},
      {"rate zero", 0, std::nullopt, true, false, {1, 5}},
      {"negative rate", -5, std::nullopt, false, false, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PowerSaving power([&] { return PowerSaving::Reading{c.saving, PowerSaving::ThermalState::nominal}; });
    ScreenCapturer::Config config{1, 640, 480, c.frameRate, false, c.standbyRate};
    EXPECT_EQ(ScreenCapturer::shapeFor(config, c.active, &power), c.shape);
  }
}

TEST(ScreenCapturerShapeTest, FitNeverEnlargesAndGivesEvenSizes) {
  struct Case {
    int width, height, maxWidth, maxHeight;
    std::pair<int, int> result;
  };
  // One factor scales both sides, the smaller of the two ratios and at most 1. For 2880×1800 in
  // 1920×1920 that is 1920/2880, so the height becomes 1200. Where nothing needs scaling, odd
  // sizes still drop to even ones: 1921×1081 gives 1920×1080.
  const Case cases[] = {
      {2880, 1800, 1920, 1920, {1920, 1200}},
      {2880, 1800, 4000, 4000, {2880, 1800}},
      {1920, 1080, 1366, 768, {1364, 768}},  // 1365.33 truncated, then made even
      {1921, 1081, 4000, 4000, {1920, 1080}},
      {0, 0, 1920, 1080, {0, 0}},  // unknown display
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(ScreenCapturer::fitSize(c.width, c.height, c.maxWidth, c.maxHeight), c.result);
  }
}

TEST_F(ScreenCapturerTest, StartFailures) {
  // No display in the fake's list has id 42, so once permission is granted the lookup is what
  // fails.
  ScreenCapturer capturer({42, 640, 480, 60, false, std::nullopt}, onStop, environment());
  system->permission = false;
  EXPECT_EQ(capturer.start().error(), CaptureError::permissionMissing());
  EXPECT_EQ(system->listCalls, 0);  // refused before anything is fetched
  system->permission = true;
  EXPECT_EQ(capturer.start().error(), CaptureError::displayNotFound(42));
  EXPECT_TRUE(system->opened.empty());
}

TEST_F(ScreenCapturerTest, StandbyToActiveChangesTheRunningStream) {
  // The counters are static and may carry over from other tests, so the checks compare with the
  // values taken here.
  const int live = ScreenCapturer::liveStreams();
  const int shapes = ScreenCapturer::shapeChanges();
  ScreenCapturer capturer({9, 1280, 800, 60, false, 5}, onStop, environment());
  ASSERT_TRUE(capturer.start().has_value());
  ASSERT_EQ(system->opened.size(), 1u);
  EXPECT_EQ(system->opened[0], (StreamSettings{1280, 800, 5, 3, false}));
  EXPECT_EQ(ScreenCapturer::liveStreams(), live + 1);
  runJobs();
  EXPECT_TRUE(system->last->updates.empty());  // attach found nothing to change

  // Standby: frames are kept, nobody is called; idle samples change nothing.
  system->last->output.onSample(SampleStatus::complete, image());
  clock.advance(1000);
  // The clock has moved on by 1000 µs, so a frame time still at 5'000'000 shows that the idle
  // sample did not replace or restamp the kept frame.
  system->last->output.onSample(SampleStatus::idle, nullptr);
  ASSERT_TRUE(capturer.latestFrame().has_value());
  EXPECT_EQ(capturer.latestFrame()->capturedMicros, 5'000'000u);

  std::vector<uint64_t> frames;
  capturer.activate([&](const ScreenCapturer::Frame& f) { frames.push_back(f.capturedMicros); }, onStop);
  // activate() leaves the stream's new settings to a queued job; before this call the fake has
  // seen no update.
  runJobs();
  ASSERT_EQ(system->last->updates.size(), 1u);
  EXPECT_EQ(system->last->updates[0], (StreamSettings{1280, 800, 60, 5, false}));
  EXPECT_EQ(ScreenCapturer::shapeChanges(), shapes + 1);
  EXPECT_EQ(system->opened.size(), 1u);  // never restarted
  system->last->output.onSample(SampleStatus::complete, image());
  // Frames carry the clock's time at delivery: 5'000'000 + 1000. The frame kept from standby is
  // not handed to the new callback.
  EXPECT_EQ(frames, std::vector<uint64_t>{5'001'000});

  capturer.stop();
  EXPECT_EQ(ScreenCapturer::liveStreams(), live);
  EXPECT_EQ(system->last->stops, 1);
  EXPECT_FALSE(capturer.latestFrame().has_value());
  EXPECT_TRUE(stops.empty());  // stop() does not call the stop callback
}

TEST_F(ScreenCapturerTest, PowerLimitReachesAStandbyStream) {
  ScreenCapturer capturer({7, 640, 480, 60, false, std::nullopt}, onStop, environment());
  ASSERT_TRUE(capturer.start().has_value());
  runJobs();
  reading.thermalState = PowerSaving::ThermalState::serious;
  // PowerSaving notices the new reading at refresh(). Its observer then queues the update, which
  // is why runJobs() must follow.
  power.refresh();
  runJobs();
  ASSERT_EQ(system->last->updates.size(), 1u);
  EXPECT_EQ(system->last->updates[0].frameRate, 30);
  reading.thermalState = PowerSaving::ThermalState::nominal;
  power.refresh();
  runJobs();
  ASSERT_EQ(system->last->updates.size(), 2u);
  // Without a standby rate of its own, the stream returns to the configured 60 once the limit is
  // gone.
  EXPECT_EQ(system->last->updates[1].frameRate, 60);
}

TEST_F(ScreenCapturerTest, RestartReplacesTheStream) {
  const int live = ScreenCapturer::liveStreams();
  ScreenCapturer capturer({7, 640, 480, 60, false, std::nullopt}, onStop, environment());
  ASSERT_TRUE(capturer.start().has_value());
  ASSERT_TRUE(capturer.start().has_value());
  ASSERT_EQ(system->streams.size(), 2u);
  EXPECT_EQ(system->streams[0]->stops, 1);  // the first stream was replaced
  EXPECT_EQ(system->streams[1]->stops, 0);
  // Two starts add one live stream, not two: the replaced one is taken off the count.
  EXPECT_EQ(ScreenCapturer::liveStreams(), live + 1);
  capturer.stop();
  EXPECT_EQ(system->streams[1]->stops, 1);
  EXPECT_EQ(ScreenCapturer::liveStreams(), live);
}

TEST_F(ScreenCapturerTest, StopWhileStartingWins) {
  const int live = ScreenCapturer::liveStreams();
  ScreenCapturer capturer({7, 640, 480, 60, false, std::nullopt}, onStop, environment());
  system->whileOpening = [&] { capturer.stop(); };  // nothing to stop yet, but it counts
  // A start overtaken by stop() is not an error for the caller; the stream just opened is stopped
  // at once and not counted as live.
  EXPECT_TRUE(capturer.start().has_value());
  EXPECT_EQ(system->last->stops, 1);
  EXPECT_EQ(ScreenCapturer::liveStreams(), live);
  runJobs();
  EXPECT_TRUE(system->last->updates.empty());  // the mode sync was never attached
}

TEST_F(ScreenCapturerTest, StreamFailureReachesLaterStopCallbacks) {
  ScreenCapturer capturer({7, 640, 480, 60, false, std::nullopt}, onStop, environment());
  ASSERT_TRUE(capturer.start().has_value());
  system->last->output.onSample(SampleStatus::complete, image());
  // Plays a stream that ends by itself. The capturer reports the error to its stop callback and
  // drops the kept frame.
  system->last->output.onStopped(CaptureError::system("display connection lost"));
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0], CaptureError::system("display connection lost"));
  EXPECT_FALSE(capturer.latestFrame().has_value());

  std::vector<std::optional<CaptureError>> later;
  capturer.activate([](const ScreenCapturer::Frame&) {},
                    [&](const std::optional<CaptureError>& e) { later.push_back(e); });
  // No runJobs() is needed: activate() on a failed stream calls the new stop callback before it
  // returns.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0], CaptureError::system("display connection lost"));
  capturer.stop();  // still releases the stream
  EXPECT_EQ(system->last->stops, 1);
}

TEST_F(ScreenCapturerTest, FailedUpdateStopsTheConsumer) {
  ScreenCapturer capturer({7, 640, 480, 60, false, 10}, onStop, environment());
  ASSERT_TRUE(capturer.start().has_value());
  runJobs();
  // Set after the start, so the stream opens normally and the change from 10 to 60 on activation
  // is the update that fails.
  system->failUpdates = CaptureError::system("update refused");
  capturer.activate([](const ScreenCapturer::Frame&) {}, onStop);
  runJobs();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0], CaptureError::system("update refused"));
  capturer.standBy(onStop);  // detached and failed: the new callback hears at once
  runJobs();
  EXPECT_EQ(stops.size(), 2u);
  // Still the one refused update: after the failure, standBy() sends the stream nothing more.
  EXPECT_EQ(system->last->updates.size(), 1u);
}

TEST_F(ScreenCapturerTest, PrefetchedDisplaysAreUsedWhileFresh) {
  auto env = environment();
  ScreenCapturer::prefetchDisplays(env);
  ScreenCapturer::prefetchDisplays(env);  // within 2 s: no second fetch
  ScreenCapturer capturer({7, 640, 480, 60, false, std::nullopt}, onStop, env);
  ASSERT_TRUE(capturer.start().has_value());
  // One listing serves both prefetches and the start, so start() took the prefetched result
  // instead of asking again.
  EXPECT_EQ(system->listCalls, 1);
  capturer.stop();

  // The clock has not moved since the first prefetch, yet this one fetches again: start() used up
  // the earlier result.
  ScreenCapturer::prefetchDisplays(env);
  // 3 s is beyond the 2 s for which a prefetch counts as fresh.
  clock.advance(3'000'000);  // stale by the time start() looks
  ASSERT_TRUE(capturer.start().has_value());
  // The stale fetch still runs to its end on its own thread; start() fetched anew.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (system->listCalls < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The first prefetch, the stale one and start()'s own listing make three.
  EXPECT_EQ(system->listCalls, 3);
  capturer.stop();

  system->permission = false;
  ScreenCapturer::prefetchDisplays(env);  // without permission nothing happens
  EXPECT_EQ(system->listCalls, 3);
}

}  // namespace
}  // namespace halvern::capture
