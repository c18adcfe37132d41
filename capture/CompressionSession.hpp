#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/Bytes.hpp"
#include "capture/PixelBuffer.hpp"
#include "viewer-protocol/VideoCodec.hpp"

namespace halvern::capture {

using viewer_protocol::VideoCodec;

// What a compression session is made for.
struct CompressionSessionRequest {
  int width = 0;
  int height = 0;
  VideoCodec codec = VideoCodec::hevc;
  bool chroma444 = false;
  bool lowLatencyRateControl = false;
  bool requireHardware = false;
};

// Per-picture requests.
struct EncodeOptions {
  bool forceKeyFrame = false;
  bool forceLtrRefresh = false;                       // a recovery frame
  std::span<const int64_t> acknowledgedLtrTokens;     // valid during encodeFrame only
};

// One compressed picture as the session hands it out; every view is valid
// only while the output handler runs.
struct CompressedSample {
  base::ByteView data;                     // length-prefixed NAL units
  bool notSync = false;                               // not decodable on its own
  std::optional<int64_t> ltrAcknowledgementToken;
  // The session's current parameter sets, in codec order, without prefixes.
  std::span<const base::Bytes> parameterSets;
};

// Called once per submitted picture: a status (0 = fine) and the sample, or
// null when the session dropped the picture. Runs inside encodeFrame(),
// completeFrames() or on the session's own thread, while the owner may hold
// its lock on the session: it must not call back into the session.
using CompressionOutputHandler = std::function<void(int32_t status, const CompressedSample* sample)>;

// A video compression session: properties are set, then
// prepareToEncodeFrames() readies it. Every call answers a status (0 =
// done). Not thread-safe: the owner serialises calls.
class CompressionSession {
 public:
  virtual ~CompressionSession() = default;

  [[nodiscard]] virtual bool isHardwareAccelerated() const = 0;

  // Properties the encoder requires.
  [[nodiscard]] virtual int32_t setRealTime(bool on) = 0;
  [[nodiscard]] virtual int32_t setAllowFrameReordering(bool on) = 0;
  // "H264_High_AutoLevel", "H264_High444Predictive_AutoLevel",
  // "HEVC_Main_AutoLevel" or "HEVC_Main444_AutoLevel".
  [[nodiscard]] virtual int32_t setProfileLevel(std::string_view profile) = 0;
  [[nodiscard]] virtual int32_t setExpectedFrameRate(double framesPerSecond) = 0;
  [[nodiscard]] virtual int32_t setAverageBitRate(int64_t bitsPerSecond) = 0;
  [[nodiscard]] virtual int32_t setMaxKeyFrameInterval(int32_t frames) = 0;
  [[nodiscard]] virtual int32_t setMaxKeyFrameIntervalDuration(double seconds) = 0;  // 0 = none
  // Best-effort properties.
  [[nodiscard]] virtual int32_t setPrioritizeEncodingSpeedOverQuality(bool on) = 0;
  // At most `bytes` over any `seconds`.
  [[nodiscard]] virtual int32_t setDataRateLimit(double bytes, double seconds) = 0;
  [[nodiscard]] virtual int32_t setMaxAllowedFrameQP(int qp) = 0;
  [[nodiscard]] virtual int32_t setMinAllowedFrameQP(int qp) = 0;
  [[nodiscard]] virtual int32_t enableLongTermReferences(bool on) = 0;

  [[nodiscard]] virtual int32_t prepareToEncodeFrames() = 0;
  // Submits one picture with its session timestamp (µs). The handler runs
  // once for it, possibly before this returns; it does not run when the call
  // itself fails.
  [[nodiscard]] virtual int32_t encodeFrame(const PixelBuffer& picture, uint64_t timestampMicros,
                                            const EncodeOptions* options,
                                            const CompressionOutputHandler& handler) = 0;
  // Emits every pending picture (their handlers run) before returning.
  virtual void completeFrames() = 0;
  virtual void invalidate() = 0;
};

// Called inside the encoder's set-up; it must not call back into the encoder.
using CompressionSessionFactory =
    std::function<std::expected<std::unique_ptr<CompressionSession>, int32_t>(const CompressionSessionRequest&)>;

}  // namespace halvern::capture
