#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Logger.hpp"
#include "capture/MediaError.hpp"
#include "capture/VideoEncoder.hpp"

namespace halvern::halvern_host::engine {

// Keeps up to two idle encoders that finished pipelines gave back and hands
// them to pipelines that need the same configuration (bitrate aside), and
// warms the codecs up ahead of a session.
//
// Thread-safe. Takes and give-backs run one at a time (a work lock the
// caller waits on); prewarming has its own lock and may overlap them. The
// pool lock is never held while an encoder is made, flushed, warmed up or
// prepared for reuse. No callbacks.
class EncoderCache {
 public:
  using Encoder = std::shared_ptr<capture::VideoEncoder>;

  struct Statistics {
    int64_t created = 0;  // encoders made by a take or by prewarming
    int64_t reused = 0;   // encoders handed out from the idle pool
    int64_t warmUps = 0;  // completed codec warm-ups
    bool operator==(const Statistics&) const = default;
  };

  static constexpr size_t kMaxIdle = 2;

  // `platform` makes every encoder (its clock must outlive the cache).
  explicit EncoderCache(capture::VideoEncoder::Platform platform, std::shared_ptr<base::LogSink> sink = nullptr);

  [[nodiscard]] Statistics statistics() const;
  [[nodiscard]] size_t idleCount() const;

  // An idle encoder of a matching configuration readied for the requested
  // bitrate, else a new one; the error is the encoder's creation error.
  [[nodiscard]] std::expected<Encoder, capture::MediaError> take(const capture::VideoEncoder::Config& config);
  // Flushes the encoder and keeps it idle while it is usable.
  void giveBack(Encoder encoder);
  // Warms up both codecs and pre-creates idle encoders for up to two
  // configurations. Failures are logged, never returned.
  void prewarm(const std::vector<capture::VideoEncoder::Config>& configs);
  // Releases every idle encoder; the counters stay.
  void dropIdle();

 private:
  [[nodiscard]] bool warmUpCodecs();

  base::Logger log_;
  capture::VideoEncoder::Platform platform_;
  std::mutex work_;    // serialises takes and give-backs
  std::mutex warmup_;  // serialises prewarming
  mutable std::mutex lock_;  // guards idle_ and statistics_
  std::vector<Encoder> idle_;  // oldest first
  Statistics statistics_;
};

}  // namespace halvern::halvern_host::engine
