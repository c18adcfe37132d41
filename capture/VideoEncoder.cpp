/*
 * Turns pictures into encoded frames through a platform compression session and steers its bit
 * rate, key frames and timestamps. Callers leave requests (key frame, recovery, acknowledged
 * tokens) in members guarded by `lock_`; the next `encode` takes them, decides on a bit rate,
 * submits the picture, and puts the requests back if the call fails. `sessionMutex_` serialises
 * the use of the running session, `transferMutex_` guards the 4:4:4 conversion and its buffer
 * pool, and the refinement state has a mutex of its own. No method here takes `lock_` while
 * holding `sessionMutex_`, or the reverse, and that has to stay so to rule out a deadlock between
 * them.
 */
#include "capture/VideoEncoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture/MediaStatus.hpp"

namespace halvern::capture {

namespace {

constexpr int64_t kPixelLimitForLowLatency = 4'096'000;

const char* profileFor(VideoCodec codec, bool chroma444) {
  if (codec == VideoCodec::h264) return chroma444 ? "H264_High444Predictive_AutoLevel" : "H264_High_AutoLevel";
  return chroma444 ? "HEVC_Main444_AutoLevel" : "HEVC_Main_AutoLevel";
}

}  // namespace

// ---- Config ---------------------------------------------------------------

VideoEncoder::Config::Config(int width, int height, VideoCodec codec, bool chroma444, int64_t bitrate,
                             double frameRate)
    : width(width), height(height), codec(codec), chroma444(chroma444), bitrate(bitrate), frameRate(frameRate) {}

VideoEncoder::Config VideoEncoder::Config::recommended(int width, int height, bool chroma444, int64_t bitrate) {
  Config config(width, height, VideoCodec::hevc, chroma444, bitrate, 60.0);
  // The product is formed in 64 bits so that large sizes cannot overflow int. 2560 x 1600 is
  // exactly 4,096,000 and still gets low-latency control; 3840 x 2160 is 8,294,400 and does not.
  config.lowLatencyRateControl = static_cast<int64_t>(width) * height <= kPixelLimitForLowLatency;
  config.idleRefinement = config.lowLatencyRateControl ? IdleRefinement::Config::lowLatency() : IdleRefinement::Config{};
  config.maxTimestampStepFrames = 3.0;
  // With long-term references off, `requestRecovery` asks for a key frame instead.
  config.longTermReferences = false;
  return config;
}

bool VideoEncoder::Config::isReusable(const Config& other) const {
  // The bit rate is left out of the comparison because `prepareForReuse` sets a new one on the
  // running session; the other settings have to match.
  Config same = *this;
  same.bitrate = other.bitrate;
  return same == other;
}

// ---- construction ---------------------------------------------------------

VideoEncoder::VideoEncoder(const Config& config, Platform platform)
    : config_(config),
      platform_(std::move(platform)),
      currentBitrate_(config.bitrate),
      currentFrameRate_(config.frameRate) {
  // Pointing at a member works because `create` hands the encoder out by unique_ptr, so the object
  // itself does not move.
  if (platform_.clock == nullptr) platform_.clock = &uptime_;
  if (config_.idleRefinement) refinement_ = std::make_shared<Refinement>(*config_.idleRefinement);
}

std::expected<std::unique_ptr<VideoEncoder>, MediaError> VideoEncoder::create(const Config& config,
                                                                              Platform platform) {
  std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(config, std::move(platform)));
  if (auto ready = encoder->setUp(); !ready) return std::unexpected(ready.error());
  return encoder;
}

std::expected<void, MediaError> VideoEncoder::setUp() {
  // Hardware is asked for; the platform says what it could give (this build's
  // Linux platform has only software encoders and reports so).
  CompressionSessionRequest request{config_.width, config_.height, config_.codec, config_.chroma444,
                              config_.lowLatencyRateControl, /*requireHardware=*/true};
  // Calling an empty std::function would throw, so a platform without a factory is reported as a
  // session error.
  if (!platform_.makeSession) return std::unexpected(MediaError::session(0));
  auto made = platform_.makeSession(request);
  if (!made) return std::unexpected(MediaError::session(made.error()));
  if (!*made) return std::unexpected(MediaError::session(0));
  session_ = std::move(*made);

  // `transfer_` exists only for 4:4:4, and `encode` takes its presence as the sign that input
  // needs converting to I444.
  if (config_.chroma444) {
    if (!platform_.makeTransfer) {
      session_->invalidate();
      return std::unexpected(MediaError::session(0));
    }
    auto transfer = platform_.makeTransfer();
    if (!transfer || !*transfer) {
      session_->invalidate();
      return std::unexpected(MediaError::session(transfer ? 0 : transfer.error()));
    }
    transfer_ = std::move(*transfer);
  }

  // The whole list is applied before a status is looked at; the first one that is not ok then
  // fails the setup. An interval of INT32_MAX frames leaves no practical periodic key frame by
  // count, so key frames come from the requests. Without reordering, no picture has to wait for a
  // later one.
  const int32_t required[] = {
      session_->setRealTime(true),
      session_->setAllowFrameReordering(false),
      session_->setProfileLevel(profileFor(config_.codec, config_.chroma444)),
      session_->setExpectedFrameRate(config_.frameRate),
      session_->setAverageBitRate(config_.bitrate),
      session_->setMaxKeyFrameInterval(std::numeric_limits<int32_t>::max()),
      session_->setMaxKeyFrameIntervalDuration(0),
  };
  for (int32_t status : required) {
    if (status != MediaStatus::ok) {
      session_->invalidate();
      return std::unexpected(MediaError::session(status));
    }
  }

  (void)session_->setPrioritizeEncodingSpeedOverQuality(true);
  // One and a half times the average rate, as bytes per quarter second: 8,000,000 bit/s gives
  // 12,000,000 bit/s, or 1,500,000 bytes/s, or 375,000 bytes in 0.25 s. From here to the long-term
  // references a refusal by the session does not fail the setup.
  const double bytes = static_cast<double>(config_.bitrate) * 1.5 * 0.125 * 0.25;
  (void)session_->setDataRateLimit(bytes, 0.25);
  if (config_.maxFrameQP) (void)session_->setMaxAllowedFrameQP(*config_.maxFrameQP);
  if (config_.minFrameQP) (void)session_->setMinAllowedFrameQP(*config_.minFrameQP);
  // Records what the session granted, not what was asked. It is written only here, before `create`
  // hands the encoder out, so later reads need no lock.
  longTermReferencesActive_ =
      config_.longTermReferences && session_->enableLongTermReferences(true) == MediaStatus::ok;

  if (const int32_t status = session_->prepareToEncodeFrames(); status != MediaStatus::ok) {
    session_->invalidate();
    return std::unexpected(MediaError::session(status));
  }
  return {};
}

VideoEncoder::~VideoEncoder() {
  // Output is delivered by the time encodeFrame returns or completeFrames
  // ends, so the teardown is quick enough to run on the releasing thread.
  std::scoped_lock guard(sessionMutex_);
  transfer_.reset();
  if (session_) {
    // Completing first lets pictures the session still holds reach their handlers before it is
    // invalidated.
    session_->completeFrames();
    session_->invalidate();
  }
}

// ---- settings -------------------------------------------------------------

int64_t VideoEncoder::bitrate() const {
  std::scoped_lock guard(lock_);
  return currentBitrate_;
}

double VideoEncoder::frameRate() const {
  std::scoped_lock guard(lock_);
  return currentFrameRate_;
}

bool VideoEncoder::isHardwareAccelerated() const {
  std::scoped_lock guard(sessionMutex_);
  return session_->isHardwareAccelerated();
}

void VideoEncoder::applyBitrate(int64_t bitsPerSecond, bool withDataRateLimit) {
  std::scoped_lock guard(sessionMutex_);
  (void)session_->setAverageBitRate(bitsPerSecond);
  if (withDataRateLimit) {
    (void)session_->setDataRateLimit(static_cast<double>(bitsPerSecond) * 1.5 * 0.125 * 0.25, 0.25);
  }
}

// Stores the rate for later key frame decisions, then passes average and data limit to the
// session. The first lock is released before the session's is taken.
void VideoEncoder::setBitrate(int64_t bitsPerSecond) {
  {
    std::scoped_lock guard(lock_);
    currentBitrate_ = bitsPerSecond;
  }
  applyBitrate(bitsPerSecond, true);
}

void VideoEncoder::setFrameRate(double framesPerSecond) {
  // Rejects zero, negative and NaN rates; `nextTimestamp` divides by the stored value.
  if (!(framesPerSecond > 0)) return;
  double previous = 0;
  {
    std::scoped_lock guard(lock_);
    previous = std::exchange(currentFrameRate_, framesPerSecond);
  }
  if (previous != framesPerSecond) {
    std::scoped_lock guard(sessionMutex_);
    (void)session_->setExpectedFrameRate(framesPerSecond);
  }
}

void VideoEncoder::setKeyframeBudget(int64_t bitsPerSecond) {
  std::scoped_lock guard(lock_);
  // A budget of 0 means that key frames and recoveries get no raised rate, apart from the floor
  // for the first picture.
  entryBudget_ = std::max<int64_t>(0, bitsPerSecond);
}

void VideoEncoder::requestKeyframe() {
  std::scoped_lock guard(lock_);
  // A flag, not a count: several requests before the next `encode` give one key frame.
  keyframeRequested_ = true;
}

void VideoEncoder::requestRecovery() {
  std::scoped_lock guard(lock_);
  if (longTermReferencesActive_) {
    recoveryRequested_ = true;
  } else {
    keyframeRequested_ = true;
  }
}

void VideoEncoder::acknowledge(int64_t token) {
  // Without long-term references the tokens have no use, and storing them would only let the list
  // grow. Otherwise they wait, without duplicates, for the next `encode`.
  if (!longTermReferencesActive_) return;
  std::scoped_lock guard(lock_);
  if (std::find(acknowledged_.begin(), acknowledged_.end(), token) == acknowledged_.end()) {
    acknowledged_.push_back(token);
  }
}

bool VideoEncoder::refinementDue(uint64_t nowMicros) const {
  if (!refinement_) return false;
  std::scoped_lock guard(refinement_->mutex);
  return refinement_->state.due(nowMicros);
}

std::optional<std::pair<uint64_t, uint64_t>> VideoEncoder::rateClock() const {
  std::scoped_lock guard(lock_);
  return rateClock_;
}

// ---- per picture ----------------------------------------------------------

// Called with lock_ held.
uint64_t VideoEncoder::nextTimestamp(uint64_t presentationMicros, bool refinement) {
  // Without a step limit the session sees the presentation times unchanged. With one, it sees a
  // clock of its own that advances by the real gap but at most by the limit, so a long pause does
  // not look like a long interval to the rate control.
  if (!config_.maxTimestampStepFrames) return presentationMicros;
  double stepFrames = *config_.maxTimestampStepFrames;
  if (refinement && config_.idleRefinement) stepFrames = config_.idleRefinement->timestampStepFrames;
  const double stepMicros = std::max(stepFrames * 1'000'000.0 / currentFrameRate_, 1.0);
  // Saturate instead of overflowing for absurd step settings.
  const uint64_t maxStep = stepMicros >= 1.8e19 ? std::numeric_limits<uint64_t>::max() / 2
                                                : static_cast<uint64_t>(stepMicros);
  uint64_t timestamp = presentationMicros;
  uint64_t highest = presentationMicros;
  if (rateClock_) {
    const auto [last, seen] = *rateClock_;
    uint64_t step = maxStep;
    // At 60 frames/s and 3 step frames the limit is 50,000 µs. A picture 16,667 µs after the last
    // seen time advances the clock by 16,667, one that comes 2 s later by 50,000. A refinement, or
    // a time that does not pass `seen`, takes the full step, so timestamps still rise when a
    // picture is repeated.
    if (!refinement && presentationMicros > seen) step = std::min(presentationMicros - seen, maxStep);
    timestamp = last + step;
    highest = std::max(seen, presentationMicros);
  }
  rateClock_ = std::make_pair(timestamp, highest);
  return timestamp;
}

// Called with lock_ held.
std::optional<int64_t> VideoEncoder::keyframeBitrateDecision(bool keyframe, bool recovery) {
  // Returns the average rate to set before this picture, or nothing to leave the session alone.
  // Example: at a current rate of 2,000,000 and a budget of 6,000,000, a later key frame returns
  // 6,000,000, the ordinary picture after it returns 2,000,000, and the next one returns nothing.
  if (config_.lowLatencyRateControl && (keyframe || recovery)) {
    const int64_t floor = keyframe && firstPicture_ ? lowLatencyKeyframeFloor : 0;
    const int64_t target = std::max(entryBudget_, floor);
    if (currentBitrate_ < target) {
      keyframeBudgetSet_ = true;
      firstPicture_ = false;
      return target;
    }
  }
  // Undoes an earlier raise. Key frames and recoveries arrive here too when the current rate
  // already reaches their target.
  if (keyframeBudgetSet_) {
    keyframeBudgetSet_ = false;
    firstPicture_ = false;
    return currentBitrate_;
  }
  firstPicture_ = false;
  return std::nullopt;
}

// The caller must hold `transferMutex_`. A null result means that no buffer of the configured size
// could be made.
std::unique_ptr<PixelBuffer> VideoEncoder::takePooled() {
  if (!pool_.empty()) {
    std::unique_ptr<PixelBuffer> buffer = std::move(pool_.back());
    pool_.pop_back();
    return buffer;
  }
  auto made = PixelBuffer::make(PixelFormat::i444, config_.width, config_.height);
  if (!made) return nullptr;
  return std::make_unique<PixelBuffer>(std::move(*made));
}

void VideoEncoder::givePooled(std::unique_ptr<PixelBuffer> buffer) {
  std::scoped_lock guard(transferMutex_);
  constexpr size_t kPoolLimit = 4;
  // Buffers beyond the limit are freed, so a burst of parallel calls does not keep its memory for
  // good.
  if (pool_.size() < kPoolLimit) pool_.push_back(std::move(buffer));
}

void VideoEncoder::encode(const PixelBuffer& picture, uint64_t presentationMicros, bool refinement,
                          std::optional<uint64_t> nowMicros, Completion completion) {
  // 1. 4:4:4 input conversion; a picture already in I444 passes unchanged.
  std::unique_ptr<PixelBuffer> converted;
  if (transfer_ && picture.format() != PixelFormat::i444) {
    std::scoped_lock guard(transferMutex_);
    converted = takePooled();
    if (!converted) {
      completion(std::unexpected(MediaError::noOutput()));
      return;
    }
    if (const int32_t status = transfer_->transfer(picture, *converted); status != MediaStatus::ok) {
      // `givePooled` would lock `transferMutex_` a second time, so the buffer goes back directly.
      // The limit still holds, because under this same lock the buffer came from the pool or was
      // made while the pool was empty.
      pool_.push_back(std::move(converted));
      completion(std::unexpected(MediaError::encode(status)));
      return;
    }
  }
  const PixelBuffer& input = converted ? *converted : picture;

  // 2. Take the requests and decide under the lock.
  bool keyframe = false;
  bool recovery = false;
  std::vector<int64_t> tokens;
  std::optional<int64_t> decision;
  uint64_t timestamp = 0;
  {
    std::scoped_lock guard(lock_);
    timestamp = nextTimestamp(presentationMicros, refinement);
    // Taking and clearing in one step under the lock means that a request arriving from now on
    // counts for the next picture and is not lost.
    keyframe = std::exchange(keyframeRequested_, false);
    recovery = std::exchange(recoveryRequested_, false);
    tokens.swap(acknowledged_);
    decision = keyframeBitrateDecision(keyframe, recovery);
  }

  // 4. Refinement bookkeeping (its own mutex, never under lock_).
  if (refinement_) {
    const uint64_t now = nowMicros ? *nowMicros : platform_.clock->nowMicros();
    std::scoped_lock guard(refinement_->mutex);
    refinement_->state.noteSubmitted(now, refinement);
  }

  // 5. Frame options.
  EncodeOptions options;
  options.forceKeyFrame = keyframe;
  // A key frame outranks a refresh, and acknowledgements taken along with one are not passed to
  // the session.
  options.forceLtrRefresh = recovery && !keyframe;
  if (!keyframe && !tokens.empty()) options.acknowledgedLtrTokens = tokens;
  const bool anyOption = options.forceKeyFrame || options.forceLtrRefresh || !options.acknowledgedLtrTokens.empty();

  // 6. The output handler carries what it needs by value.
  const bool isRecovery = recovery && !keyframe;
  auto health = health_;
  // Only refinement passes report their output size, so the pointer stays null for ordinary
  // pictures.
  auto refinementState = refinement ? refinement_ : nullptr;
  const VideoCodec codec = config_.codec;
  const bool chroma444 = config_.chroma444;
  // Shared: a session may hold the handler of a delayed picture until flush.
  auto done = std::make_shared<Completion>(std::move(completion));
  // Captures no `this`: the health flag and refinement state are shared, so a handler that runs
  // late does not depend on the encoder's members.
  const CompressionOutputHandler handler = [done, health, refinementState, codec, chroma444,
                                            presentationMicros, isRecovery](int32_t status,
                                                                            const CompressedSample* sample) {
    if (status != MediaStatus::ok) {
      if (status == MediaStatus::invalidSession) health->usable.store(false, std::memory_order_release);
      (*done)(std::unexpected(MediaError::encode(status)));
      return;
    }
    if (sample == nullptr) {
      (*done)(std::unexpected(MediaError::noOutput()));
      return;
    }
    if (refinementState) {
      std::scoped_lock guard(refinementState->mutex);
      // The size is clamped before the cast, since a larger value would not fit an int.
      refinementState->state.notePassOutput(static_cast<int>(std::min<size_t>(sample->data.size(), INT32_MAX)));
    }
    EncodedVideoFrame frame;
    frame.codec = codec;
    frame.isKeyframe = !sample->notSync;
    frame.chroma444 = chroma444;
    // Only key frames carry the parameter sets; the decoder builds its session from them.
    if (frame.isKeyframe) frame.parameterSets.assign(sample->parameterSets.begin(), sample->parameterSets.end());
    frame.nalUnits.assign(sample->data.begin(), sample->data.end());
    // The caller's own time goes out, not the adjusted timestamp given to the session.
    frame.presentationMicros = presentationMicros;
    frame.ltrToken = sample->ltrAcknowledgementToken;
    // If the session answered a refresh with a key frame, the frame counts as a key frame and not
    // as a recovery point.
    frame.isRecoveryPoint = isRecovery && frame.isKeyframe == false;
    (*done)(std::move(frame));
  };

  int32_t status = MediaStatus::ok;
  {
    std::scoped_lock guard(sessionMutex_);
    // Set under the same lock as the submission, so no other picture can slip in between and use
    // this rate. The data limit stays as `setBitrate` left it.
    if (decision) (void)session_->setAverageBitRate(*decision);  // 3. only the average
    status = session_->encodeFrame(input, timestamp, anyOption ? &options : nullptr, handler);
  }
  // The next `encode` may overwrite this buffer, so a session must be done with its input when
  // encodeFrame returns.
  if (converted) givePooled(std::move(converted));
  if (status == MediaStatus::ok) return;

  // 7. The call failed: put the requests back.
  if (status == MediaStatus::invalidSession) health_->usable.store(false, std::memory_order_release);
  {
    std::scoped_lock guard(lock_);
    // If both were taken, only the key frame is asked for again, since it outranks the recovery.
    if (keyframe) {
      keyframeRequested_ = true;
      // A decision that differs from the current rate was a raise; marking the picture as first
      // again gives the retry the same floor.
      if (decision && *decision != currentBitrate_) firstPicture_ = true;
    } else if (recovery) {
      if (longTermReferencesActive_) {
        recoveryRequested_ = true;
      } else {
        keyframeRequested_ = true;
      }
    }
    if (longTermReferencesActive_) {
      for (int64_t token : tokens) {
        // New acknowledgements may have arrived during the call, so the old tokens are merged in
        // instead of replacing the list.
        if (std::find(acknowledged_.begin(), acknowledged_.end(), token) == acknowledged_.end()) {
          acknowledged_.push_back(token);
        }
      }
    }
  }
  (*done)(std::unexpected(MediaError::encode(status)));
}

void VideoEncoder::flush() {
  std::scoped_lock guard(sessionMutex_);
  session_->completeFrames();
}

// Runs one throwaway picture through the whole path and reports whether it failed; its output is
// dropped.
std::expected<void, MediaError> VideoEncoder::warmUp() {
  auto picture = PixelBuffer::make(PixelFormat::bgra, config_.width, config_.height);
  if (!picture) return std::unexpected(MediaError::noOutput());
  std::mutex cellMutex;
  std::optional<MediaError> failure;
  encode(*picture, platform_.clock->nowMicros(), false, std::nullopt, [&](Result result) {
    if (!result) {
      std::scoped_lock guard(cellMutex);
      failure = result.error();
    }
  });
  // The completion refers to locals of this function, so the output has to be delivered before
  // they are read and go out of scope.
  flush();
  {
    std::scoped_lock guard(lock_);
    // The first real picture must again be a key frame and qualify for the first-picture floor, as
    // the warm-up may have used up both.
    keyframeRequested_ = true;
    firstPicture_ = true;
  }
  std::scoped_lock guard(cellMutex);
  if (failure) return std::unexpected(*failure);
  return {};
}

// Clears what the previous use left pending and starts the next one with a key frame. The rate
// clock is kept on purpose of continuity: the session is the same, so its timestamps must go on
// rising.
void VideoEncoder::prepareForReuse(int64_t bitsPerSecond) {
  {
    std::scoped_lock guard(lock_);
    keyframeRequested_ = true;
    firstPicture_ = true;
    recoveryRequested_ = false;
    acknowledged_.clear();
  }
  if (refinement_) {
    std::scoped_lock guard(refinement_->mutex);
    // Replaced in place, because handlers may share this object; a new one would leave them
    // reporting to the old state.
    refinement_->state = IdleRefinement(refinement_->state.config());
  }
  setBitrate(bitsPerSecond);
  // Returns to the configured rate, which `setFrameRate` may have changed; `isReusable` compares
  // configurations and does not see such a change.
  if (config_.frameRate > 0) {
    double previous = 0;
    {
      std::scoped_lock guard(lock_);
      previous = std::exchange(currentFrameRate_, config_.frameRate);
    }
    if (previous != config_.frameRate) {
      std::scoped_lock guard(sessionMutex_);
      (void)session_->setExpectedFrameRate(config_.frameRate);
    }
  }
}

}  // namespace halvern::capture
