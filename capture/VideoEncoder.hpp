#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/Clock.hpp"
#include "capture/CompressionSession.hpp"
#include "capture/EncodedVideoFrame.hpp"
#include "capture/IdleRefinement.hpp"
#include "capture/MediaError.hpp"
#include "capture/PixelBuffer.hpp"
#include "capture/PixelTransfer.hpp"
#include "viewer-protocol/VideoCodec.hpp"

namespace halvern::capture {

// Turns pictures into H.264 or HEVC for a remote screen at low delay: no
// reordering, key frames only on request, a rate clock whose timestamps never
// jump, a temporary bitrate raise for key frames under low-latency rate
// control, and optional refinement passes over a still picture. Every
// operation may be called from any thread.
class VideoEncoder {
 public:
  struct Config {
    int width = 0;
    int height = 0;
    VideoCodec codec = VideoCodec::hevc;
    bool chroma444 = false;
    int64_t bitrate = 8'000'000;  // bit/s
    double frameRate = 60.0;      // must be above 0
    bool lowLatencyRateControl = false;
    std::optional<int> maxFrameQP;
    std::optional<int> minFrameQP;
    std::optional<IdleRefinement::Config> idleRefinement;
    std::optional<double> maxTimestampStepFrames = 3.0;
    bool longTermReferences = false;

    Config() = default;
    Config(int width, int height, VideoCodec codec, bool chroma444, int64_t bitrate, double frameRate);

    // HEVC at 60 fps, low-latency rate control up to 4,096,000 pixels, with
    // the matching refinement settings.
    [[nodiscard]] static Config recommended(int width, int height, bool chroma444, int64_t bitrate);
    // Equal in every field but the bitrate.
    [[nodiscard]] bool isReusable(const Config& other) const;

    bool operator==(const Config&) const = default;
  };

  // How the encoder reaches its platform: the session and pixel-transfer
  // makers and the uptime clock (read when no time is given and for the
  // warm-up picture). The composition root passes the system makers in
  // (linux/CodecPlatform.hpp); the transfer maker is needed for 4:4:4 only.
  // A null clock = base's uptime clock.
  struct Platform {
    CompressionSessionFactory makeSession;
    PixelTransferFactory makeTransfer;
    const base::Clock* clock = nullptr;  // must outlive the encoder
  };

  using Result = std::expected<EncodedVideoFrame, MediaError>;
  using Completion = std::function<void(Result)>;

  static constexpr int64_t lowLatencyKeyframeFloor = 600'000;  // bit/s

  // Builds and readies the session: session(status) when it cannot be made
  // (session(0) without a session maker),
  // its pixel transfer (4:4:4) cannot be made, or a required property is refused.
  [[nodiscard]] static std::expected<std::unique_ptr<VideoEncoder>, MediaError> create(const Config& config,
                                                                                     Platform platform);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] int64_t bitrate() const;
  [[nodiscard]] double frameRate() const;
  [[nodiscard]] bool isUsable() const { return health_->usable.load(std::memory_order_acquire); }
  [[nodiscard]] bool longTermReferencesActive() const { return longTermReferencesActive_; }
  [[nodiscard]] bool isHardwareAccelerated() const;

  // Average bitrate plus the data-rate limit of 1.5 × that rate over 0.25 s.
  void setBitrate(int64_t bitsPerSecond);
  // Ignored unless above 0; applied to the session only when it changed.
  void setFrameRate(double framesPerSecond);
  // The rate key and recovery frames may use (negative = 0).
  void setKeyframeBudget(int64_t bitsPerSecond);
  void requestKeyframe();
  // A recovery frame with long-term references, else a key frame.
  void requestRecovery();
  void acknowledge(int64_t token);
  [[nodiscard]] bool refinementDue(uint64_t nowMicros) const;

  // Submits one picture. `refinement` = another pass over the unchanged
  // previous picture; `nowMicros` absent = read the clock. The completion runs
  // exactly once, inside this call or on the session's thread, possibly with
  // the encoder's locks held: it must not call back into the encoder.
  void encode(const PixelBuffer& picture, uint64_t presentationMicros, bool refinement,
              std::optional<uint64_t> nowMicros, Completion completion);
  // Completes every pending picture.
  void flush();
  // Encodes one throw-away picture; its failure is returned.
  [[nodiscard]] std::expected<void, MediaError> warmUp();
  // Readies a cached encoder for a new viewer.
  void prepareForReuse(int64_t bitsPerSecond);

  // The raw timestamp computation, exposed for the owner's diagnostics.
  [[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> rateClock() const;

 private:
  struct Health {
    std::atomic<bool> usable{true};
  };
  struct Refinement {
    mutable std::mutex mutex;
    IdleRefinement state;
    explicit Refinement(const IdleRefinement::Config& config) : state(config) {}
  };

  VideoEncoder(const Config& config, Platform platform);
  [[nodiscard]] std::expected<void, MediaError> setUp();
  void applyBitrate(int64_t bitsPerSecond, bool withDataRateLimit);
  [[nodiscard]] uint64_t nextTimestamp(uint64_t presentationMicros, bool refinement);
  [[nodiscard]] std::optional<int64_t> keyframeBitrateDecision(bool keyframe, bool recovery);
  [[nodiscard]] std::unique_ptr<PixelBuffer> takePooled();
  void givePooled(std::unique_ptr<PixelBuffer> buffer);

  const Config config_;
  Platform platform_;
  base::UptimeClock uptime_;
  std::unique_ptr<CompressionSession> session_;
  // Serialises calls into the session (it is not thread-safe itself). Never
  // taken while lock_ or the refinement mutex is held.
  mutable std::mutex sessionMutex_;

  mutable std::mutex lock_;  // guards the fields below up to rateClock_
  bool keyframeRequested_ = true;
  bool firstPicture_ = true;
  bool keyframeBudgetSet_ = false;
  int64_t entryBudget_ = 0;
  int64_t currentBitrate_;
  double currentFrameRate_;
  std::optional<std::pair<uint64_t, uint64_t>> rateClock_;  // (last timestamp, highest presentation)
  std::vector<int64_t> acknowledged_;
  bool recoveryRequested_ = false;

  std::shared_ptr<Health> health_ = std::make_shared<Health>();
  std::shared_ptr<Refinement> refinement_;
  bool longTermReferencesActive_ = false;

  // 4:4:4 only: conversion into pooled I444 pictures.
  std::unique_ptr<PixelTransfer> transfer_;
  std::mutex transferMutex_;  // guards transfer_ and pool_
  std::vector<std::unique_ptr<PixelBuffer>> pool_;
};

}  // namespace halvern::capture
