/*
 * Checks VideoEncoder against a scripted compression session, by comparing what the encoder asked
 * of the session and what it reported to its caller. The fixture builds an encoder whose session
 * maker hands out a ScriptedSession. The encoder owns that session, while the test keeps the
 * shared log that both scripts its answers and records its calls. Each encode passes from the
 * encoder into the session and back through the output handler before the call returns, so no test
 * waits. Script values must be in the log before the call that reads them: before creation for
 * properties, before the encode for statuses.
 */
#include "capture/VideoEncoder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capture/MediaStatus.hpp"
#include "capture/linux/CodecPlatform.hpp"

namespace halvern::capture {
namespace {

// What a scripted session saw, shared with the test after the encoder took it.
struct SessionLog {
  std::vector<int64_t> averageBitrates;   // every setAverageBitRate, in order
  std::vector<double> frameRates;
  // Pairs of bytes and window length in seconds, in the order they were set.
  std::vector<std::pair<double, double>> dataRateLimits;
  std::string profile;
  // One entry for each encodeFrame call. It is stored before the scripted status is looked at, so
  // a picture that fails still shows what it was submitted with.
  struct Submitted {
    uint64_t timestamp;
    PixelFormat format;
    bool forceKeyFrame;
    bool forceLtrRefresh;
    std::vector<int64_t> tokens;
  };
  std::vector<Submitted> submitted;
  bool invalidated = false;
  // Script.
  int32_t refuseProperty = 0;          // status for setAllowFrameReordering
  // While false, enableLongTermReferences answers propertyNotSupported. Like refuseProperty, it
  // has to be set before the encoder is made.
  bool acceptLongTermReferences = false;
  // A 0 entry uses up its turn and lets that encode go on to the output step.
  std::vector<int32_t> encodeStatuses;  // consumed per encode; empty = ok
  // Status given to the output handler, with no sample, after encodeFrame itself has accepted the
  // picture. Unlike encodeStatuses it is not consumed: it applies to each encode until changed.
  int32_t outputStatus = 0;
  // True gives delta samples unless a key frame is forced; false makes each successful sample a
  // key frame.
  bool keyOnlyWhenForced = true;
};

// Answers from the log's script and calls the output handler inside encodeFrame. No output is ever
// pending, which is why completeFrames has nothing to do.
class ScriptedSession final : public CompressionSession {
 public:
  explicit ScriptedSession(std::shared_ptr<SessionLog> log) : log_(std::move(log)) {}
  bool isHardwareAccelerated() const override { return true; }
  int32_t setRealTime(bool) override { return 0; }
  int32_t setAllowFrameReordering(bool) override { return log_->refuseProperty; }
  int32_t setProfileLevel(std::string_view profile) override {
    log_->profile = std::string(profile);
    return 0;
  }
  int32_t setExpectedFrameRate(double fps) override {
    log_->frameRates.push_back(fps);
    return 0;
  }
  int32_t setAverageBitRate(int64_t bps) override {
    log_->averageBitrates.push_back(bps);
    return 0;
  }
  int32_t setMaxKeyFrameInterval(int32_t) override { return 0; }
  int32_t setMaxKeyFrameIntervalDuration(double) override { return 0; }
  int32_t setPrioritizeEncodingSpeedOverQuality(bool) override { return 0; }
  int32_t setDataRateLimit(double bytes, double seconds) override {
    log_->dataRateLimits.emplace_back(bytes, seconds);
    return 0;
  }
  int32_t setMaxAllowedFrameQP(int) override { return 0; }
  int32_t setMinAllowedFrameQP(int) override { return 0; }
  int32_t enableLongTermReferences(bool) override {
    return log_->acceptLongTermReferences ? 0 : MediaStatus::propertyNotSupported;
  }
  int32_t prepareToEncodeFrames() override { return 0; }
  int32_t encodeFrame(const PixelBuffer& picture, uint64_t timestamp, const EncodeOptions* options,
                      const CompressionOutputHandler& handler) override {
    // Options may be null, which counts as nothing forced and no tokens.
    SessionLog::Submitted entry{timestamp, picture.format(), options && options->forceKeyFrame,
                                options && options->forceLtrRefresh, {}};
    if (options) entry.tokens.assign(options->acknowledgedLtrTokens.begin(), options->acknowledgedLtrTokens.end());
    // Must come before the status checks below: the tests read submitted.back() after failed
    // encodes too.
    log_->submitted.push_back(entry);
    if (!log_->encodeStatuses.empty()) {
      const int32_t status = log_->encodeStatuses.front();
      log_->encodeStatuses.erase(log_->encodeStatuses.begin());
      // A refused call returns without running the handler, so the encoder has to report the
      // failure to its caller from this return value alone.
      if (status != 0) return status;
    }
    // The other way to fail: the call succeeds and the error arrives through the handler.
    if (log_->outputStatus != 0) {
      handler(log_->outputStatus, nullptr);
      return 0;
    }
    const bool key = entry.forceKeyFrame || !log_->keyOnlyWhenForced;
    const base::Bytes data(key ? 3000 : 100, 0x11);
    // Parameter sets go out with delta samples as well. The encoder is the one that must leave
    // them out of non-key results, which FirstPictureIsKeyAndRaisedToTheFloorOnce checks.
    const std::vector<base::Bytes> sets{{0x67, 1}, {0x68, 2}};
    // The second value is true for a sample that is not a key frame. The token 9 is attached only
    // when a refresh was forced, so a result with ltrToken 9 proves that the session's token was
    // passed through.
    CompressedSample sample{data, !key, entry.forceLtrRefresh ? std::optional<int64_t>(9) : std::nullopt, sets};
    handler(0, &sample);
    return 0;
  }
  void completeFrames() override {}
  void invalidate() override { log_->invalidated = true; }

 private:
  std::shared_ptr<SessionLog> log_;
};

class VideoEncoderTest : public ::testing::Test {
 protected:
  // Creates an encoder on the current log_ and the fixture's clock. The platform holds a plain
  // pointer to clock_, so the encoder must not outlive the fixture. A failed creation is recorded
  // with EXPECT, since ASSERT needs a function returning void, and gives null.
  std::unique_ptr<VideoEncoder> make(const VideoEncoder::Config& config) {
    VideoEncoder::Platform platform;
    // The lambda copies the shared pointer as it is now. A test that wants a fresh log must
    // replace log_ before calling make(); an encoder made earlier stays on the old one.
    platform.makeSession = [log = log_](const CompressionSessionRequest&)
        -> std::expected<std::unique_ptr<CompressionSession>, int32_t> { return std::make_unique<ScriptedSession>(log); };
    platform.makeTransfer = systemPixelTransferFactory();  // the real conversion, for 4:4:4
    platform.clock = &clock_;
    auto encoder = VideoEncoder::create(config, platform);
    EXPECT_TRUE(encoder.has_value());
    return encoder ? std::move(*encoder) : nullptr;
  }

  // HEVC 4:2:0 at the size of picture_. At 60 fps a frame lasts 16,666 µs in whole microseconds,
  // the step used in the timestamp tests.
  static VideoEncoder::Config config(int64_t bitrate = 8'000'000, bool lowLatency = false) {
    VideoEncoder::Config c(64, 64, VideoCodec::hevc, false, bitrate, 60.0);
    c.lowLatencyRateControl = lowLatency;
    return c;
  }

  // Encodes picture_ and returns what the completion delivered. The completion writes to a local
  // by reference, which works because the scripted session finishes before encode() returns. The
  // submission time is taken from clock_, so tests of refinement timing set the clock first.
  VideoEncoder::Result encodeOne(VideoEncoder& encoder, uint64_t presentation, bool refinement = false) {
    std::optional<VideoEncoder::Result> result;
    encoder.encode(picture_, presentation, refinement, clock_.nowMicros(),
                   [&](VideoEncoder::Result r) { result = std::move(r); });
    EXPECT_TRUE(result.has_value()) << "completion did not run";
    return result ? std::move(*result) : std::unexpected(MediaError::noOutput());
  }

  std::shared_ptr<SessionLog> log_ = std::make_shared<SessionLog>();
  base::FixedClock clock_{1'000'000};
  PixelBuffer picture_ = *PixelBuffer::make(PixelFormat::nv12, 64, 64);
};

// The pixel limit is inclusive: 2560 × 1600 still gets low-latency rate control, while one more
// row makes 4,098,560 pixels and turns it off. The same choice picks the refinement settings: 24
// passes and 1,500 bytes with it, 20 passes and 4,000 bytes without.
TEST_F(VideoEncoderTest, ConfigDefaultsAndRecommendation) {
  const VideoEncoder::Config plain(1920, 1080, VideoCodec::h264, true, 5'000'000, 30.0);
  EXPECT_FALSE(plain.lowLatencyRateControl);
  EXPECT_FALSE(plain.maxFrameQP || plain.minFrameQP || plain.idleRefinement);
  EXPECT_EQ(plain.maxTimestampStepFrames, 3.0);
  EXPECT_FALSE(plain.longTermReferences);

  struct Case {
    int width, height;
    bool lowLatency;
  };
  // 2560 × 1600 is exactly 4,096,000 pixels.
  for (const Case c : {Case{2560, 1600, true}, Case{2560, 1601, false}, Case{3840, 2160, false}, Case{1280, 720, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto r = VideoEncoder::Config::recommended(c.width, c.height, false, 4'000'000);
    EXPECT_EQ(r.codec, VideoCodec::hevc);
    EXPECT_EQ(r.frameRate, 60.0);
    EXPECT_EQ(r.lowLatencyRateControl, c.lowLatency);
    ASSERT_TRUE(r.idleRefinement.has_value());
    EXPECT_EQ(r.idleRefinement->maxPasses, c.lowLatency ? 24 : 20);
    EXPECT_EQ(r.idleRefinement->settledBytes, c.lowLatency ? 1500 : 4000);
    EXPECT_EQ(r.maxTimestampStepFrames, 3.0);
  }
}

// Bitrate is the one setting here that a running encoder can take over, through prepareForReuse. A
// change to any other field in the table needs a new encoder.
TEST_F(VideoEncoderTest, ReusableOnlyAcrossBitrates) {
  const auto base = VideoEncoder::Config::recommended(1920, 1080, false, 4'000'000);
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(VideoEncoder::Config&);
    bool reusable;
  };
  const Case cases[] = {
      {"same", [](VideoEncoder::Config&) {}, true},
      {"bitrate", [](VideoEncoder::Config& c) { c.bitrate = 1; }, true},
      {"codec", [](VideoEncoder::Config& c) { c.codec = VideoCodec::h264; }, false},
      {"chroma", [](VideoEncoder::Config& c) { c.chroma444 = true; }, false},
      {"frame rate", [](VideoEncoder::Config& c) { c.frameRate = 30; }, false},
      {"qp", [](VideoEncoder::Config& c) { c.maxFrameQP = 40; }, false},
      {"refinement", [](VideoEncoder::Config& c) { c.idleRefinement.reset(); }, false},
      {"step", [](VideoEncoder::Config& c) { c.maxTimestampStepFrames.reset(); }, false},
      {"ltr", [](VideoEncoder::Config& c) { c.longTermReferences = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoEncoder::Config other = base;
    c.change(other);
    // Asked in both directions, since the answer must not depend on which of the two
    // configurations is the running one.
    EXPECT_EQ(base.isReusable(other), c.reusable);
    EXPECT_EQ(other.isReusable(base), c.reusable);
  }
}

// The platform comes from the caller: nothing to make a session with, or a
// 4:4:4 encoder without a pixel transfer, fails creation.
TEST_F(VideoEncoderTest, MissingMakersFailCreation) {
  VideoEncoder::Platform none;
  auto encoder = VideoEncoder::create(config(), none);
  ASSERT_FALSE(encoder.has_value());
  // The status is 0 because no session call was made that could have supplied one.
  EXPECT_EQ(encoder.error(), MediaError::session(0));

  VideoEncoder::Platform sessionOnly;
  sessionOnly.makeSession = [log = log_](const CompressionSessionRequest&)
      -> std::expected<std::unique_ptr<CompressionSession>, int32_t> { return std::make_unique<ScriptedSession>(log); };
  VideoEncoder::Config c = config();
  c.chroma444 = true;
  encoder = VideoEncoder::create(c, sessionOnly);
  ASSERT_FALSE(encoder.has_value());
  EXPECT_EQ(encoder.error(), MediaError::session(0));
  // The session is made before the absent transfer is noticed, so a failing creation has to
  // invalidate it rather than just return the error.
  EXPECT_TRUE(log_->invalidated);
  // 4:2:0 needs no transfer.
  EXPECT_TRUE(VideoEncoder::create(config(), sessionOnly).has_value());
}

// A status from the session, whether from a refused property or from the maker itself, must come
// out unchanged inside the session error. In the first case a session already exists and has to be
// invalidated.
TEST_F(VideoEncoderTest, RefusedRequiredPropertyFailsCreation) {
  log_->refuseProperty = MediaStatus::propertyNotSupported;
  VideoEncoder::Platform platform;
  platform.makeSession = [log = log_](const CompressionSessionRequest&)
      -> std::expected<std::unique_ptr<CompressionSession>, int32_t> { return std::make_unique<ScriptedSession>(log); };
  auto encoder = VideoEncoder::create(config(), platform);
  ASSERT_FALSE(encoder.has_value());
  EXPECT_EQ(encoder.error(), MediaError::session(MediaStatus::propertyNotSupported));
  EXPECT_TRUE(log_->invalidated);

  platform.makeSession = [](const CompressionSessionRequest&) -> std::expected<std::unique_ptr<CompressionSession>, int32_t> {
    return std::unexpected(MediaStatus::coderNotFound);
  };
  encoder = VideoEncoder::create(config(), platform);
  ASSERT_FALSE(encoder.has_value());
  EXPECT_EQ(encoder.error(), MediaError::session(MediaStatus::coderNotFound));
}

TEST_F(VideoEncoderTest, FirstPictureIsKeyAndRaisedToTheFloorOnce) {
  auto encoder = make(config(300'000, /*lowLatency=*/true));
  ASSERT_TRUE(encoder);
  EXPECT_EQ(log_->profile, "HEVC_Main_AutoLevel");
  // The limit is 1.5 times the bitrate, in bytes over a quarter second: 300,000 × 1.5 = 450,000
  // bits/s, × 0.125 = 56,250 bytes/s, × 0.25 = 14,062.5 bytes.
  EXPECT_EQ(log_->dataRateLimits.back(), std::make_pair(300'000 * 1.5 * 0.125 * 0.25, 0.25));
  // Drops the bitrates logged during creation, so the lists below hold only changes made by
  // encoding.
  log_->averageBitrates.clear();

  auto first = encodeOne(*encoder, 1'000'000);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->isKeyframe);
  EXPECT_EQ(first->parameterSets.size(), 2u);
  EXPECT_TRUE(log_->submitted[0].forceKeyFrame);
  // Exactly one entry: the raise comes with the first picture, and the configured bitrate is not
  // put back until the next picture is encoded.
  EXPECT_EQ(log_->averageBitrates, (std::vector<int64_t>{600'000}));

  auto second = encodeOne(*encoder, 1'016'666);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->isKeyframe);
  EXPECT_TRUE(second->parameterSets.empty());
  EXPECT_EQ(log_->averageBitrates, (std::vector<int64_t>{600'000, 300'000}));

  // A later key frame is not the first picture: only the entry budget counts.
  encoder->requestKeyframe();
  (void)encodeOne(*encoder, 1'033'333);
  // Still two entries, so this key frame was encoded at the plain 300,000.
  EXPECT_EQ(log_->averageBitrates.size(), 2u);
  // With a budget set, a requested key frame is raised to 2,000,000, and the picture after it
  // brings 300,000 back. That is why one more picture is encoded before the check.
  encoder->setKeyframeBudget(2'000'000);
  encoder->requestKeyframe();
  (void)encodeOne(*encoder, 1'050'000);
  (void)encodeOne(*encoder, 1'066'666);
  EXPECT_EQ(log_->averageBitrates, (std::vector<int64_t>{600'000, 300'000, 2'000'000, 300'000}));
}

// Uses the same 300,000 as the test above, so the low-latency flag alone accounts for the
// difference.
TEST_F(VideoEncoderTest, NoRaiseWithoutLowLatencyRateControl) {
  auto encoder = make(config(300'000, /*lowLatency=*/false));
  log_->averageBitrates.clear();
  (void)encodeOne(*encoder, 0);
  (void)encodeOne(*encoder, 1);
  EXPECT_TRUE(log_->averageBitrates.empty());
}

TEST_F(VideoEncoderTest, RecoveryWithoutLongTermReferencesIsAKeyFrame) {
  auto encoder = make(config());
  EXPECT_FALSE(encoder->longTermReferencesActive());
  (void)encodeOne(*encoder, 0);
  // Requested after one picture has been encoded. The first picture is a key frame anyway and
  // would hide the fallback.
  encoder->requestRecovery();
  encoder->acknowledge(5);  // ignored without long-term references
  auto frame = encodeOne(*encoder, 16'666);
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->isKeyframe);
  EXPECT_FALSE(frame->isRecoveryPoint);
  EXPECT_TRUE(log_->submitted.back().forceKeyFrame);
  EXPECT_FALSE(log_->submitted.back().forceLtrRefresh);
  EXPECT_TRUE(log_->submitted.back().tokens.empty());
}

TEST_F(VideoEncoderTest, TokensAndRecoveryWithLongTermReferences) {
  // Has to precede make(), because the encoder asks for long-term references during creation.
  log_->acceptLongTermReferences = true;
  VideoEncoder::Config c = config();
  c.longTermReferences = true;
  auto encoder = make(c);
  ASSERT_TRUE(encoder->longTermReferencesActive());
  (void)encodeOne(*encoder, 0);

  // One token acknowledged twice is passed once.
  encoder->acknowledge(4);
  encoder->acknowledge(4);
  encoder->acknowledge(6);
  (void)encodeOne(*encoder, 1);
  // Tokens are handed over in the order they were acknowledged, and a successful encode empties
  // the list, as the next picture shows.
  EXPECT_EQ(log_->submitted.back().tokens, (std::vector<int64_t>{4, 6}));
  (void)encodeOne(*encoder, 2);
  EXPECT_TRUE(log_->submitted.back().tokens.empty());

  // A recovery picture carries the session's token and the recovery flag.
  encoder->requestRecovery();
  auto recovery = encodeOne(*encoder, 3);
  ASSERT_TRUE(recovery.has_value());
  EXPECT_TRUE(log_->submitted.back().forceLtrRefresh);
  EXPECT_TRUE(recovery->isRecoveryPoint);
  // The 9 that ScriptedSession attaches to a forced refresh.
  EXPECT_EQ(recovery->ltrToken, 9);

  // Tokens pending with a forced key frame: dropped after a good encode...
  encoder->acknowledge(7);
  // The key frame is submitted without token 7, and the picture after it does not carry it either:
  // the token is discarded, not postponed.
  encoder->requestKeyframe();
  (void)encodeOne(*encoder, 4);
  EXPECT_TRUE(log_->submitted.back().tokens.empty());
  (void)encodeOne(*encoder, 5);
  EXPECT_TRUE(log_->submitted.back().tokens.empty());

  // ...and after a failed one the key-frame request comes back (the next
  // key frame again drops them).
  encoder->acknowledge(8);
  encoder->requestKeyframe();
  // One status for one encode: picture 6 fails and picture 7 succeeds.
  log_->encodeStatuses = {MediaStatus::parameterError};
  auto failed = encodeOne(*encoder, 6);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), MediaError::encode(MediaStatus::parameterError));
  // A parameter error costs one picture, not the encoder. Compare invalidSession in
  // InvalidSessionMakesTheEncoderUnusable.
  EXPECT_TRUE(encoder->isUsable());
  (void)encodeOne(*encoder, 7);
  // Nobody asked again after the failure, so the forced key frame here comes from the request the
  // encoder restored.
  EXPECT_TRUE(log_->submitted.back().forceKeyFrame);

  // Tokens of a failed non-key picture are handed over with the next one.
  encoder->acknowledge(10);
  log_->encodeStatuses = {MediaStatus::parameterError};
  ASSERT_FALSE(encodeOne(*encoder, 8).has_value());
  // Token 10 was submitted with the failed picture yet stays pending, so the next one carries 10
  // and then the newer 11.
  EXPECT_EQ(log_->submitted.back().tokens, (std::vector<int64_t>{10}));
  encoder->acknowledge(11);
  (void)encodeOne(*encoder, 9);
  EXPECT_EQ(log_->submitted.back().tokens, (std::vector<int64_t>{10, 11}));
}

// A dead session can show itself in the return value of encodeFrame or in the status given to the
// output handler. Both must produce the same error and leave the encoder unusable.
TEST_F(VideoEncoderTest, InvalidSessionMakesTheEncoderUnusable) {
  struct Case {
    const char* name;
    bool fromCall;
  };
  for (const Case c : {Case{"encode call", true}, Case{"output", false}}) {
    SCOPED_TRACE(c.name);
    // Replaced before make(), so the status scripted for one case cannot reach the next.
    log_ = std::make_shared<SessionLog>();
    auto encoder = make(config());
    if (c.fromCall) {
      log_->encodeStatuses = {MediaStatus::invalidSession};
    } else {
      log_->outputStatus = MediaStatus::invalidSession;
    }
    auto result = encodeOne(*encoder, 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), MediaError::encode(MediaStatus::invalidSession));
    EXPECT_FALSE(encoder->isUsable());
  }
}

// The session's timestamps advance by the step between presentation times, limited to 3 frames (3
// / 60 s = 50,000 µs). A step of zero or backwards also counts as 50,000. Advance is measured from
// the highest presentation time seen: 3,040,000 gives 24,000 over 3,016,000, although 3,000,000
// came in between, so 1,182,666 becomes 1,206,666.
TEST_F(VideoEncoderTest, RateClockFoldsGapsAndNeverStalls) {
  struct Step {
    uint64_t presentation;
    bool refinement;
    uint64_t expectedTimestamp;
  };
  struct Case {
    const char* name;
    // No value turns the clock off: timestamps then reach the session as given, even when they go
    // backwards.
    std::optional<double> maxStepFrames;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"3 frames at 60 fps",
       3.0,
       {
           {1'000'000, false, 1'000'000},  // the first picture starts the clock
           {1'016'000, false, 1'016'000},  // a normal step passes unchanged
           {3'016'000, false, 1'066'000},  // 2 s later: folded to 50,000 µs
           {3'016'000, false, 1'116'000},  // no advance still moves 50,000 µs
           {3'000'000, false, 1'166'000},  // going back too
           {3'016'000, true, 1'182'666},   // a refinement pass steps one frame (16,666 µs)
           {3'040'000, false, 1'206'666},  // then 24,000 µs after the highest seen
       }},
      {"pass-through", std::nullopt, {{500, false, 500}, {400, false, 400}, {9'000'000, true, 9'000'000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = std::make_shared<SessionLog>();
    VideoEncoder::Config cfg = config();
    cfg.maxTimestampStepFrames = c.maxStepFrames;
    cfg.idleRefinement = IdleRefinement::Config{};
    auto encoder = make(cfg);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.presentation);
      auto frame = encodeOne(*encoder, step.presentation, step.refinement);
      ASSERT_TRUE(frame.has_value());
      // The caller gets its own presentation time back; the folded time is seen by the session
      // alone.
      EXPECT_EQ(frame->presentationMicros, step.presentation);
      EXPECT_EQ(log_->submitted.back().timestamp, step.expectedTimestamp);
    }
    EXPECT_EQ(encoder->rateClock().has_value(), c.maxStepFrames.has_value());
  }
}

// Settings reach the session only when they change something: zero, negative and equal frame rates
// leave the log empty.
TEST_F(VideoEncoderTest, FrameRateAndBudgetSettings) {
  auto encoder = make(config());
  log_->frameRates.clear();
  for (double ignored : {0.0, -1.0}) encoder->setFrameRate(ignored);
  EXPECT_EQ(encoder->frameRate(), 60.0);
  EXPECT_TRUE(log_->frameRates.empty());
  encoder->setFrameRate(60.0);  // unchanged: not applied again
  EXPECT_TRUE(log_->frameRates.empty());
  encoder->setFrameRate(30.0);
  EXPECT_EQ(log_->frameRates, (std::vector<double>{30.0}));

  encoder->setBitrate(2'000'000);
  EXPECT_EQ(encoder->bitrate(), 2'000'000);
  EXPECT_EQ(log_->averageBitrates.back(), 2'000'000);
  // 2,000,000 × 1.5 × 0.125 × 0.25 = 93,750 bytes per quarter second. The limit has to follow the
  // bitrate, or it would keep the old ceiling.
  EXPECT_EQ(log_->dataRateLimits.back(), std::make_pair(2'000'000 * 1.5 * 0.125 * 0.25, 0.25));

  // prepareForReuse: key frame, the new bitrate, the configured frame rate back.
  (void)encodeOne(*encoder, 0);
  // The frame rate was lowered to 30 above, so reading 60 afterwards shows it was restored. A
  // picture has already been encoded, so the key frame below is due to this call.
  encoder->prepareForReuse(1'500'000);
  EXPECT_EQ(encoder->bitrate(), 1'500'000);
  EXPECT_EQ(encoder->frameRate(), 60.0);
  EXPECT_EQ(log_->frameRates.back(), 60.0);
  auto frame = encodeOne(*encoder, 1);
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->isKeyframe);
}

TEST_F(VideoEncoderTest, NegativeKeyframeBudgetCountsAsZero) {
  auto encoder = make(config(300'000, true));
  encoder->setKeyframeBudget(-5);
  (void)encodeOne(*encoder, 0);  // the floor applies to the first picture
  // Removes the first picture's raise, so the single 300,000 expected at the end is the bitrate
  // being put back.
  log_->averageBitrates.clear();
  (void)encodeOne(*encoder, 1);  // put back
  encoder->requestKeyframe();
  (void)encodeOne(*encoder, 2);  // budget 0, not the first: no raise
  EXPECT_EQ(log_->averageBitrates, (std::vector<int64_t>{300'000}));
}

// Due times count from the last submission: 100,000 µs after an ordinary picture, then 50,000 µs
// after a refinement pass, so a pass at 100,000 makes the next one due at 150,000. Before the
// first picture nothing is due.
TEST_F(VideoEncoderTest, RefinementStateFollowsSubmissions) {
  VideoEncoder::Config c = config();
  c.idleRefinement = IdleRefinement::Config{};
  auto encoder = make(c);
  EXPECT_FALSE(encoder->refinementDue(0));
  // encodeOne passes this time on as the submission time, which makes the limits below exact.
  clock_.set(0);
  (void)encodeOne(*encoder, 0);
  EXPECT_FALSE(encoder->refinementDue(99'999));
  EXPECT_TRUE(encoder->refinementDue(100'000));
  clock_.set(100'000);
  (void)encodeOne(*encoder, 0, /*refinement=*/true);
  EXPECT_FALSE(encoder->refinementDue(149'999));
  EXPECT_TRUE(encoder->refinementDue(150'000));

  // Without refinement settings nothing is ever due.
  auto plain = make(config());
  (void)encodeOne(*plain, 0);
  EXPECT_FALSE(plain->refinementDue(10'000'000));
}

// A 4:4:4 session takes I444 input. The pictures go to encode() directly because encodeOne sends
// the NV12 picture_.
TEST_F(VideoEncoderTest, ChromaConversionOnlyWhenNeeded) {
  VideoEncoder::Config c = config();
  c.chroma444 = true;
  auto encoder = make(c);
  EXPECT_EQ(log_->profile, "HEVC_Main444_AutoLevel");
  PixelBuffer i444 = *PixelBuffer::make(PixelFormat::i444, 64, 64);
  PixelBuffer bgra = *PixelBuffer::make(PixelFormat::bgra, 64, 64);
  std::optional<VideoEncoder::Result> result;
  encoder->encode(i444, 0, false, 0, [&](VideoEncoder::Result r) { result = std::move(r); });
  ASSERT_TRUE(result && result->has_value());
  EXPECT_TRUE((*result)->chroma444);
  encoder->encode(bgra, 1, false, 0, [&](VideoEncoder::Result r) { result = std::move(r); });
  ASSERT_TRUE(result && result->has_value());
  // Both reach the session as I444: the first as it was, the second converted.
  EXPECT_EQ(log_->submitted[0].format, PixelFormat::i444);
  EXPECT_EQ(log_->submitted[1].format, PixelFormat::i444);
}

// Warming up submits one picture through the session but does not use up the first-picture
// treatment: the next real picture is still forced to be a key frame and still gets the raised
// bitrate.
TEST_F(VideoEncoderTest, WarmUpLeavesTheNextPictureKey) {
  auto encoder = make(config(300'000, true));
  ASSERT_TRUE(encoder->warmUp().has_value());
  EXPECT_EQ(log_->submitted.size(), 1u);
  EXPECT_EQ(log_->submitted[0].format, PixelFormat::bgra);
  // Cleared so that bitrate changes made during warm-up do not count towards the check below.
  log_->averageBitrates.clear();
  (void)encodeOne(*encoder, 5);
  EXPECT_TRUE(log_->submitted.back().forceKeyFrame);
  EXPECT_EQ(log_->averageBitrates, (std::vector<int64_t>{600'000}));  // first picture again

  // A failing warm-up reports the session's status as an encode error, as an ordinary picture
  // does.
  log_->encodeStatuses = {MediaStatus::parameterError};
  auto failed = encoder->warmUp();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), MediaError::encode(MediaStatus::parameterError));
}

}  // namespace
}  // namespace halvern::capture
