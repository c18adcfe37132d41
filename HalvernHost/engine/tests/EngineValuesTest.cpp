/*
 * Checks the engine's small value types and pure decisions without a running engine: session
 * deadlines, closing texts, picture sizes, codec choice, configuration defaults and the frame
 * buffer. Most tests are tables of inputs and expected results, with the emphasis on limits such
 * as overflow, rounding and values that are not numbers. Time is passed in as nanoseconds, so
 * nearly all deadline checks are independent of the real clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HalvernHost/engine/BrowserCloseText.hpp"
#include "HalvernHost/engine/CodecPolicy.hpp"
#include "HalvernHost/engine/EngineError.hpp"
#include "HalvernHost/engine/FramePacker.hpp"
#include "HalvernHost/engine/HostEngineConfig.hpp"
#include "HalvernHost/engine/PictureSize.hpp"
#include "HalvernHost/engine/SessionDeadline.hpp"

namespace halvern::halvern_host::engine {
namespace {

using viewer_protocol::ClientKind;
using viewer_protocol::SessionEndReason;
using viewer_protocol::VideoCodec;

// One second in nanoseconds, the unit of deadlines; limits are given in whole seconds.
constexpr uint64_t kSecond = 1'000'000'000;

TEST(SessionDeadlineTest, LimitsBecomeDeadlines) {
  const uint64_t now = 5 * kSecond;
  EXPECT_EQ(SessionDeadline::after(std::nullopt, now), std::nullopt);
  // Zero and negative limits mean no limit, not a session that ends at once.
  EXPECT_EQ(SessionDeadline::after(0, now), std::nullopt);
  EXPECT_EQ(SessionDeadline::after(-4, now), std::nullopt);
  // At 5 s a limit of 60 gives a deadline at 65 s.
  EXPECT_EQ(SessionDeadline::after(60, now), SessionDeadline{now + 60 * kSecond});
  // Products and sums beyond 64 bits saturate.
  constexpr auto kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(SessionDeadline::after(std::numeric_limits<int64_t>::max(), now), SessionDeadline{kMax});
  // 18'446'744'073 s is 18'446'744'073'000'000'000 ns, which leaves about 0.7 s below the 64-bit
  // maximum. Adding the 5 s of `now` would wrap round to a deadline in the past.
  EXPECT_EQ(SessionDeadline::after(18'446'744'073, now), SessionDeadline{kMax});  // the product fits, the sum does not
  // The division drops a remainder, and seconds left round up, hence the extra one:
  // 18'446'744'074.
  EXPECT_EQ(SessionDeadline{kMax}.secondsLeft(0), static_cast<int64_t>(kMax / kSecond + 1));
}

TEST(SessionDeadlineTest, LoweringNeverMovesLater) {
  const uint64_t now = 10 * kSecond;
  const auto hour = SessionDeadline::after(3'600, now);
  // The hour ends at 3'610 s and the new limit would end at 7'210 s, so the earlier one stays.
  EXPECT_EQ(SessionDeadline::lowered(hour, 7'200, now), hour);
  // The limit counts from `now`, not from the start of the session: 10 s + 60 s = 70 s.
  EXPECT_EQ(SessionDeadline::lowered(hour, 60, now), SessionDeadline{now + 60 * kSecond});
  // Zero and negative limits leave the deadline alone; they neither remove it nor end the session.
  EXPECT_EQ(SessionDeadline::lowered(hour, 0, now), hour);
  EXPECT_EQ(SessionDeadline::lowered(hour, -1, now), hour);
  EXPECT_EQ(SessionDeadline::lowered(std::nullopt, std::nullopt, now), std::nullopt);
  EXPECT_EQ(SessionDeadline::lowered(std::nullopt, 30, now), SessionDeadline{now + 30 * kSecond});
}

TEST(SessionDeadlineTest, SecondsLeftRoundUp) {
  const SessionDeadline deadline{100 * kSecond};
  // 1.5 s remain, reported as 2. Rounding up means that 0 appears only once the deadline is
  // reached.
  EXPECT_EQ(deadline.secondsLeft(deadline.nanos - kSecond - kSecond / 2), 2);
  EXPECT_EQ(deadline.secondsLeft(deadline.nanos - kSecond), 1);
  EXPECT_EQ(deadline.secondsLeft(deadline.nanos - 1), 1);
  EXPECT_EQ(deadline.secondsLeft(deadline.nanos), 0);
  // The deadline itself already counts as expired, in step with zero seconds left.
  EXPECT_TRUE(deadline.expired(deadline.nanos));
  EXPECT_FALSE(deadline.expired(deadline.nanos - 1));
  // The times are unsigned, so a plain subtraction after the deadline would wrap to a huge number.
  EXPECT_EQ(deadline.secondsLeft(deadline.nanos + kSecond), 0);
  EXPECT_LT(SessionDeadline{1}, SessionDeadline{2});
  EXPECT_GT(SessionDeadline::now(), 0U);
}

TEST(SessionDeadlineTest, EndReasonFollowsWhatTheViewerUnderstands) {
  viewer_protocol::Hello native;
  native.clientKind = ClientKind::mac;
  // A native viewer that does not list the timeLimit feature gets the general error reason in its
  // place.
  EXPECT_EQ(SessionDeadline::endReason(native), SessionEndReason::error);
  native.capabilities.features = std::vector<std::string>{"audio", "timeLimit"};
  EXPECT_EQ(SessionDeadline::endReason(native), SessionEndReason::timeLimit);
  viewer_protocol::Hello browser;
  browser.clientKind = ClientKind::browser;
  // A browser gets the specific reason without listing the feature.
  EXPECT_EQ(SessionDeadline::endReason(browser), SessionEndReason::timeLimit);
}

TEST(BrowserCloseTextTest, Texts) {
  struct Case {
    bool connected, started, probe;
    // The flag after the text marks a close worth reporting as an error. It is set only when an
    // ordinary connection never completed.
    BrowserCloseText expected;
  };
  const Case cases[] = {
      {true, true, false, {"connection closed", false}},
      {true, false, false, {"connection closed before a session started", false}},
      {false, false, false, {"connection closed before connecting: ICE or DTLS did not complete", true}},
      // A same-device check that never connects is expected, not an error.
      {false, false, true, {"same-device check closed before connecting: ICE or DTLS did not complete", false}},
      {true, true, true, {"same-device check closed", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.text);
    EXPECT_EQ(browserCloseText(c.connected, c.started, c.probe), c.expected);
  }
}

// Each side is scaled, rounded down to even and kept at 64 or more: 1001 × 0.5 = 500.5 gives 500,
// 999 × 0.5 = 499.5 gives 499 and then 498, and 1000 × 0.05 = 50 is raised to 64. Scales above 1
// do not enlarge the picture.
TEST(PictureSizeTest, ScaledPictureSize) {
  struct Case {
    int width, height;
    double scale;
    std::pair<int, int> expected;
  };
  const Case cases[] = {
      {1920, 1080, 0.5, {960, 540}},
      {1000, 500, 0.05, {64, 64}},
      {1000, 1000, 0.33, {330, 330}},
      {1000, 1000, 1.2, {1000, 1000}},
      {1000, 1000, 1.0, {1000, 1000}},
      // Odd results above 64 round down to even.
      {1001, 999, 0.5, {500, 498}},
      // Scales that are no numbers or not above 0 give the floor, never UB.
      {1920, 1080, std::nan(""), {64, 64}},
      {1920, 1080, -3, {64, 64}},
      {1920, 1080, 0, {64, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(scaledPictureSize(c.width, c.height, c.scale), c.expected);
  }
}

// Converting a double that is not a number or does not fit the integer type is undefined in C++,
// so the limits have to be applied before the cast. Not a number gives the lower limit.
TEST(PictureSizeTest, ClampedIntegerHasNoUndefinedCases) {
  EXPECT_EQ(clampedInteger(std::nan(""), 0, 10), 0);
  EXPECT_EQ(clampedInteger(-1e300, 0, 10), 0);
  EXPECT_EQ(clampedInteger(1e300, 0, 10), 10);
  // INT64_MAX has no exact double and rounds up to 2^63, which no longer fits, so comparing and
  // then casting would not be enough here.
  EXPECT_EQ(clampedInteger(std::numeric_limits<double>::infinity(), 0, INT64_MAX), INT64_MAX);
  // Fractions are cut off, not rounded to the nearest.
  EXPECT_EQ(clampedInteger(7.9, 0, 10), 7);
}

TEST(CodecPolicyTest, Choice) {
  struct Case {
    const char* name;
    ClientKind kind;
    // An absent list differs from one without a known format: a native viewer without a list gets
    // hevc, while one listing only vp9 falls back to h264.
    std::optional<std::vector<std::string>> decodes;
    // This flag alone does not lead to 4:4:4: a browser without a list or a viewer listing only
    // h264 still gets plain h264. A listed hevc444 without the flag does not count either.
    bool hevc444Decode;
    CodecChoice expected;
  };
  const Case cases[] = {
      {"browser without formats", ClientKind::browser, std::nullopt, true, {VideoCodec::h264, false}},
      {"native without formats, 4:4:4", ClientKind::mac, std::nullopt, true, {VideoCodec::hevc, true}},
      {"native without formats", ClientKind::iPad, std::nullopt, false, {VideoCodec::hevc, false}},
      {"hevc444 listed but not decodable", ClientKind::mac, std::vector<std::string>{"hevc444", "hevc"}, false,
       {VideoCodec::hevc, false}},
      {"h264 only", ClientKind::mac, std::vector<std::string>{"h264"}, true, {VideoCodec::h264, false}},
      {"nothing known", ClientKind::mac, std::vector<std::string>{"vp9"}, true, {VideoCodec::h264, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewer_protocol::Hello hello;
    hello.clientKind = c.kind;
    hello.capabilities.decodes = c.decodes;
    hello.capabilities.hevc444Decode = c.hevc444Decode;
    EXPECT_EQ(CodecPolicy::choose(hello), c.expected);
  }
}

TEST(EngineErrorTest, EndReasons) {
  EXPECT_EQ(endReason(EngineError::notAccepting), SessionEndReason::hostPausedLocally);
  EXPECT_EQ(endReason(EngineError::revoked), SessionEndReason::revoked);
}

// Pins the values a host runs with when nothing is set, so changing a default also means changing
// this test. The empty optionals are checked as unset, which is distinct from zero.
TEST(HostEngineConfigTest, Defaults) {
  const HostEngineConfig config;
  EXPECT_EQ(config.startBitrate, 2'500'000);
  EXPECT_EQ(config.maxBitrate, 50'000'000);
  EXPECT_EQ(config.maxBrowserBitrate, 30'000'000);
  EXPECT_EQ(config.frameRate, 60);
  EXPECT_TRUE(config.reducedBrowserStart);
  EXPECT_TRUE(config.source.isScreen());
  EXPECT_TRUE(config.displayStandby);
  EXPECT_EQ(config.standbyFrameRate, std::nullopt);
  EXPECT_EQ(config.audioSource, AudioSourceKind::system);
  EXPECT_EQ(config.viewerSilenceLimit, 3.0);
  EXPECT_EQ(config.viewerHoldLimit, 35.0);
  EXPECT_EQ(config.staleInputWindow, 1.0);
  EXPECT_EQ(config.relayInFlightLimitMillis, std::nullopt);
  EXPECT_EQ(config.pausedViewerSilenceLimit, 30.0);
  EXPECT_EQ(config.transportAliveReportGap, 5.0);
  EXPECT_FALSE(config.idleRefinement.has_value());
  EXPECT_FALSE(config.disablesIdleRefinement);
}

TEST(FramePackerTest, BufferGrowsOnlyWhenAFrameDoesNotFit) {
  FramePacker packer;
  capture::EncodedVideoFrame frame;
  frame.codec = VideoCodec::h264;
  frame.nalUnits.assign(1'000, 0x42);
  auto first = packer.pack(frame);
  ASSERT_TRUE(first.has_value());
  // Kept as a number, because the packer's buffer is written again by the later calls.
  const auto size = first->size();
  EXPECT_EQ(packer.growths, 1);
  EXPECT_EQ(*capture::EncodedVideoFrame::decode(*first), frame);
  // The same size again reuses the buffer.
  ASSERT_TRUE(packer.pack(frame).has_value());
  EXPECT_EQ(packer.growths, 1);
  // A smaller frame never shrinks it; only its first bytes count.
  const auto capacity = packer.buffer.size();
  frame.nalUnits.assign(10, 0x01);
  auto small = packer.pack(frame);
  ASSERT_TRUE(small.has_value());
  EXPECT_LT(small->size(), size);
  EXPECT_EQ(packer.buffer.size(), capacity);
  EXPECT_EQ(*capture::EncodedVideoFrame::decode(*small), frame);
  // A frame above the buffer grows it by at least half.
  frame.nalUnits.assign(capacity + 1, 0x07);
  ASSERT_TRUE(packer.pack(frame).has_value());
  EXPECT_EQ(packer.growths, 2);
  EXPECT_GE(packer.buffer.size(), capacity * 3 / 2);
}

}  // namespace
}  // namespace halvern::halvern_host::engine
