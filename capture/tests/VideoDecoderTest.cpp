/*
 * Drives the decoder with a scripted session in place of a real one, so that the sessions it
 * makes, keeps and drops can be counted without a codec. A test shares one log with the factory
 * and the sessions that come from it: it sets their answers there before a decode and reads the
 * counts afterwards. Frames are a few handmade bytes, because the scripted session ignores the
 * picture data and only the parameter sets have to make sense to the decoder. The last test runs
 * the real system session on nonsense data.
 */
#include "capture/VideoDecoder.hpp"

#include <gtest/gtest.h>

#include "capture/MediaStatus.hpp"
#include "capture/linux/AvDecompressionSession.hpp"

namespace halvern::capture {
namespace {

using base::Bytes;

// Held through shared pointers by the test, the factory and the sessions, so the counts can still
// be read after the decoder has let a session go.
struct DecoderLog {
  int sessionsMade = 0;
  // Gets one entry per factory call, refused calls included, whereas sessionsMade counts
  // successes. A fallback to software leaves {true, false} here and 1 there.
  std::vector<bool> requireHardware;
  bool hardwareAvailable = false;
  bool acceptsNewDescriptions = false;
  std::vector<int32_t> decodeStatuses;  // consumed per decode; empty = ok with an image
  int invalidated = 0;
  std::optional<VideoFormatDescription> lastDescription;
};

class ScriptedDecompression final : public DecompressionSession {
 public:
  ScriptedDecompression(std::shared_ptr<DecoderLog> log, bool hardware) : log_(std::move(log)), hardware_(hardware) {}
  bool isHardwareAccelerated() const override { return hardware_; }
  bool canAcceptFormatDescription(const VideoFormatDescription&) const override { return log_->acceptsNewDescriptions; }
  int32_t decodeFrame(base::ByteView, const VideoFormatDescription& description,
                      std::optional<PixelBuffer>& image) override {
    // Stored before the status is looked at, so a decode scripted to fail leaves its description
    // here too.
    log_->lastDescription = description;
    if (!log_->decodeStatuses.empty()) {
      const int32_t status = log_->decodeStatuses.front();
      // The status is used up, so one scripted failure hits one decode and the next succeeds
      // again. A scripted 0 goes on to deliver an image.
      log_->decodeStatuses.erase(log_->decodeStatuses.begin());
      if (status != 0) return status;
    }
    image = PixelBuffer::make(PixelFormat::bgra, 2, 2);
    return 0;
  }
  void invalidate() override { ++log_->invalidated; }

 private:
  std::shared_ptr<DecoderLog> log_;
  bool hardware_;
};

DecompressionSessionFactory scripted(const std::shared_ptr<DecoderLog>& log) {
  return [log](const VideoFormatDescription&, bool requireHardware)
             -> std::expected<std::unique_ptr<DecompressionSession>, int32_t> {
    log->requireHardware.push_back(requireHardware);
    // Models a machine without a hardware decoder: the refusal happens before sessionsMade is
    // raised, and a call that does not require hardware always gets a session.
    if (requireHardware && !log->hardwareAvailable) return std::unexpected(MediaStatus::coderNotFound);
    ++log->sessionsMade;
    // A session reports hardware exactly when hardware was required, so the decoder's answer tells
    // which of its attempts succeeded.
    return std::make_unique<ScriptedDecompression>(log, requireHardware);
  };
}

// Only key frames carry parameter sets, so `sets` has no effect when `key` is false. The defaults
// are an SPS (0x67, type 7) and a PPS (0x68, type 8).
EncodedVideoFrame h264Frame(bool key, std::vector<Bytes> sets = {{0x67, 0x42}, {0x68, 0xCE}}) {
  EncodedVideoFrame frame;
  frame.codec = VideoCodec::h264;
  frame.isKeyframe = key;
  if (key) frame.parameterSets = std::move(sets);
  // A four-byte big-endian length of 2, then the NAL unit. The low five bits of its first byte are
  // the type: 0x65 is 5, a key picture's slice, and 0x41 is 1, an ordinary slice.
  frame.nalUnits = {0, 0, 0, 2, key ? uint8_t{0x65} : uint8_t{0x41}, 0x88};
  return frame;
}

TEST(VideoDecoderTest, FirstFrameNotKeyNeedsParameterSets) {
  auto log = std::make_shared<DecoderLog>();
  VideoDecoder decoder(scripted(log), true);
  auto result = decoder.decode(h264Frame(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), MediaError::missingParameterSets());
  // Without parameter sets there is no description to open a session with, so the factory must not
  // be called at all.
  EXPECT_EQ(log->requireHardware.size(), 0u);
  EXPECT_FALSE(decoder.isHardwareAccelerated().has_value());
}

TEST(VideoDecoderTest, HardwareFirstThenSoftwareWhenAllowed) {
  struct Case {
    const char* name;
    bool hardware;
    bool fallback;
    std::optional<MediaError> error;
    std::optional<bool> accelerated;
  };
  const Case cases[] = {
      {"hardware present", true, false, std::nullopt, true},
      {"no hardware, no fallback", false, false, MediaError::session(MediaStatus::coderNotFound), std::nullopt},
      {"no hardware, fallback", false, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<DecoderLog>();
    log->hardwareAvailable = c.hardware;
    VideoDecoder decoder(scripted(log), c.fallback);
    auto result = decoder.decode(h264Frame(true));
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(decoder.isHardwareAccelerated(), c.accelerated);
    // Hardware is asked for first even where software is allowed.
    EXPECT_EQ(log->requireHardware.front(), true);
  }
}

TEST(VideoDecoderTest, SessionKeptForSameOrAcceptableParameterSets) {
  auto log = std::make_shared<DecoderLog>();
  VideoDecoder decoder(scripted(log), true);
  ASSERT_TRUE(decoder.decode(h264Frame(true)).has_value());
  ASSERT_TRUE(decoder.decode(h264Frame(false)).has_value());
  // The session would refuse a new description at this point, so keeping it shows that equal sets
  // are recognised without needing its consent.
  ASSERT_TRUE(decoder.decode(h264Frame(true)).has_value());
  EXPECT_EQ(log->sessionsMade, 1);

  // New sets the session accepts: same session, new description.
  log->acceptsNewDescriptions = true;
  const std::vector<Bytes> newer{{0x67, 0x64}, {0x68, 0xEF}};
  ASSERT_TRUE(decoder.decode(h264Frame(true, newer)).has_value());
  EXPECT_EQ(log->sessionsMade, 1);
  EXPECT_EQ(log->lastDescription->parameterSets, newer);

  // New sets it refuses: a fresh session.
  log->acceptsNewDescriptions = false;
  // These are the sets the session was opened with, but the current ones are `newer`, so they
  // count as a change.
  ASSERT_TRUE(decoder.decode(h264Frame(true)).has_value());
  EXPECT_EQ(log->sessionsMade, 2);
  EXPECT_EQ(log->invalidated, 1);
}

TEST(VideoDecoderTest, UnusableParameterSetsAreAFormatError) {
  struct Case {
    const char* name;
    VideoCodec codec;
    std::vector<Bytes> sets;
  };
  // In H.264, 0x65 is a slice and 0xE7 is an SPS with the forbidden top bit set. HEVC keeps the
  // type in bits 1 to 6, so 0x42 is 33, an SPS, and 0x44 is 34, a PPS; the VPS, type 32, is
  // absent.
  const Case cases[] = {
      {"h264 without pps", VideoCodec::h264, {{0x67, 1}}},
      {"h264 slice as a set", VideoCodec::h264, {{0x67, 1}, {0x68, 1}, {0x65, 1}}},
      {"hevc without vps", VideoCodec::hevc, {{0x42, 0x01, 1}, {0x44, 0x01, 1}}},
      {"forbidden bit", VideoCodec::h264, {{0xE7, 1}, {0x68, 1}}},
      {"empty set", VideoCodec::h264, {{}, {0x67, 1}, {0x68, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<DecoderLog>();
    VideoDecoder decoder(scripted(log), true);
    EncodedVideoFrame frame = h264Frame(true, c.sets);
    frame.codec = c.codec;
    auto result = decoder.decode(frame);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), MediaError::formatDescription(MediaStatus::invalidParameterSets));
    EXPECT_EQ(log->sessionsMade, 0);
  }
}

TEST(VideoDecoderTest, FailuresDropTheSessionWhenItIsSpent) {
  struct Case {
    const char* name;
    bool keyFrame;
    int32_t status;
    bool sessionDropped;
  };
  // Bad data in a non-key frame is the one failure here that leaves the session in use.
  const Case cases[] = {
      {"bad data in a non-key frame", false, MediaStatus::badData, false},
      {"bad data in a key frame", true, MediaStatus::badData, true},
      {"malfunction", false, MediaStatus::decoderMalfunction, true},
      {"not available now", false, MediaStatus::decoderNotAvailableNow, true},
      {"invalid session", false, MediaStatus::invalidSession, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<DecoderLog>();
    VideoDecoder decoder(scripted(log), true);
    ASSERT_TRUE(decoder.decode(h264Frame(true)).has_value());
    // Set after the first key frame has opened the session, so the failure meets a running
    // session.
    log->decodeStatuses = {c.status};
    auto failed = decoder.decode(h264Frame(c.keyFrame));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), MediaError::decode(c.status));
    // A dropped session shows as missing parameter sets on the next non-key frame.
    auto next = decoder.decode(h264Frame(false));
    EXPECT_EQ(!next.has_value(), c.sessionDropped);
    EXPECT_EQ(decoder.isHardwareAccelerated().has_value(), !c.sessionDropped);
  }
}

TEST(VideoDecoderTest, ResetForgetsEverything) {
  auto log = std::make_shared<DecoderLog>();
  VideoDecoder decoder(scripted(log), true);
  ASSERT_TRUE(decoder.decode(h264Frame(true)).has_value());
  decoder.reset();
  EXPECT_FALSE(decoder.isHardwareAccelerated().has_value());
  EXPECT_EQ(decoder.decode(h264Frame(false)).error(), MediaError::missingParameterSets());
  ASSERT_TRUE(decoder.decode(h264Frame(true)).has_value());  // same sets, rebuilt after the reset
  // The sets did not change, so the second session can only come from the reset.
  EXPECT_EQ(log->sessionsMade, 2);
}

TEST(VideoDecoderTest, SystemDecoderRefusesGarbage) {
  // The real libavcodec session: parameter sets that parse as NAL types but
  // hold nonsense, and lengths that overrun the picture.
  VideoDecoder decoder(systemDecompressionSessionFactory(PixelFormat::bgra), true);
  // The first bytes have the right NAL types, so the sets pass the decoder's own check and the
  // failure is a decode error, not a format error.
  EncodedVideoFrame frame = h264Frame(true, {{0x67, 0xFF, 0xFF, 0xFF}, {0x68, 0xFF}});
  // The prefix announces nine bytes, but only two follow.
  frame.nalUnits = {0, 0, 0, 9, 0x65, 1};
  auto result = decoder.decode(frame);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), MediaError::decode(MediaStatus::badData));
  EXPECT_FALSE(decoder.isHardwareAccelerated().has_value());  // a key frame's failure dropped it
}

}  // namespace
}  // namespace halvern::capture
