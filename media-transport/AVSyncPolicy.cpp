/*
 * Keeps sound and picture aligned by delaying whichever stream has the lower latency. Presented
 * samples feed a smoothed latency per stream, and update() turns the difference into an extra
 * delay for one stream while clearing the other's. That delay is subtracted from later samples, so
 * the policy does not chase its own correction.
 */
#include "media-transport/AVSyncPolicy.hpp"

#include <algorithm>
#include <cmath>

namespace halvern::media_transport {

AVSyncPolicy::AVSyncPolicy() : AVSyncPolicy(Config{}) {}

void AVSyncPolicy::note(std::optional<double>& latency, int64_t extra, uint64_t presentedMicros,
                        uint32_t captureMicros, double dt) {
  // Only differences between samples matter: the two clocks' offset is unknown.
  const auto sample = static_cast<int32_t>(static_cast<uint32_t>(presentedMicros) - captureMicros);
  // The first sample of either stream becomes the zero point for both, which keeps their latencies
  // comparable.
  if (!reference_) reference_ = sample;
  // Unsigned subtraction wraps modulo 2^32, so a rollover of the 32-bit clock still gives a small
  // signed difference.
  const auto relative = static_cast<int32_t>(static_cast<uint32_t>(sample) - static_cast<uint32_t>(*reference_));
  // The policy's own correction stays out of the measurement.
  const double x = static_cast<double>(relative) - static_cast<double>(extra);
  if (!latency) {
    latency = x;
  } else {
    *latency += (x - *latency) * std::min(std::max(dt, 0.0) / config_.smoothingSeconds, 1.0);
  }
}

void AVSyncPolicy::noteAudio(uint64_t presentedMicros, uint32_t captureMicros, double dt) {
  note(audioLatency_, audioExtraMicros_, presentedMicros, captureMicros, dt);
}

void AVSyncPolicy::noteVideo(uint64_t presentedMicros, uint32_t captureMicros, double dt) {
  note(videoLatency_, videoExtraMicros_, presentedMicros, captureMicros, dt);
}

void AVSyncPolicy::noteInput(uint64_t nowMicros) {
  lastInput_ = static_cast<int64_t>(nowMicros);
  // Cuts a large video delay at once instead of waiting for the next update().
  videoExtraMicros_ = std::min(videoExtraMicros_, config_.frameIntervalMicros * config_.maxVideoFramesWhileActive);
}

void AVSyncPolicy::update(uint64_t nowMicros) {
  const auto now = static_cast<int64_t>(nowMicros);
  const double dt = lastUpdate_ ? static_cast<double>(now - *lastUpdate_) / 1e6 : 0.0;
  lastUpdate_ = now;
  if (!audioLatency_ || !videoLatency_) return;
  naturalSkewMicros_ = *audioLatency_ - *videoLatency_;
  hasSkew_ = true;
  const auto s = static_cast<int64_t>(std::round(naturalSkewMicros_));
  if (s <= 0) {
    // Audio leads here: a skew of -30000 asks for 30000 µs of audio delay, up to the configured
    // maximum.
    audioExtraMicros_ = std::min(config_.maxAudioExtraMicros, -s);
    videoExtraMicros_ = 0;
    return;
  }
  audioExtraMicros_ = 0;
  const bool active = lastInput_ && now - *lastInput_ < config_.idleMicros;
  if (active) {
    videoExtraMicros_ = std::min(config_.frameIntervalMicros * config_.maxVideoFramesWhileActive, s);
    return;
  }
  const int64_t target = std::min(config_.maxCatchUpMicros, s);
  if (videoExtraMicros_ >= target) {
    videoExtraMicros_ = target;
  } else {
    // Growth is gradual while a drop to a lower target is immediate. The first update has dt 0 and
    // adds nothing.
    videoExtraMicros_ = std::min(videoExtraMicros_ + static_cast<int64_t>(dt * config_.catchUpPerSecond), target);
  }
}

int64_t AVSyncPolicy::residualSkewMicros() const {
  if (!hasSkew_) return 0;
  return static_cast<int64_t>(std::round(naturalSkewMicros_)) - videoExtraMicros_ + audioExtraMicros_;
}

}  // namespace halvern::media_transport
