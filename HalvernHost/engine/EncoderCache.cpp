/*
 * Pools idle encoders so that a new pipeline can often skip creating one. take() looks for a
 * reusable encoder and creates one otherwise, giveBack() flushes a used one into the pool, and
 * prewarm() fills the pool ahead of time. Where two locks are needed, work_ or warmup_ is taken
 * first and lock_ second, and lock_ covers just the pool and the counters.
 */
#include "HalvernHost/engine/EncoderCache.hpp"

#include <algorithm>
#include <chrono>

namespace halvern::halvern_host::engine {

using capture::VideoEncoder;

EncoderCache::EncoderCache(VideoEncoder::Platform platform, std::shared_ptr<base::LogSink> sink)
    : log_("engine", std::move(sink)), platform_(std::move(platform)) {}

EncoderCache::Statistics EncoderCache::statistics() const {
  std::lock_guard lock(lock_);
  return statistics_;
}

size_t EncoderCache::idleCount() const {
  std::lock_guard lock(lock_);
  return idle_.size();
}

std::expected<EncoderCache::Encoder, capture::MediaError> EncoderCache::take(const VideoEncoder::Config& config) {
  std::lock_guard work(work_);
  Encoder found;
  std::vector<Encoder> released;  // destroyed after the pool lock is let go
  {
    std::lock_guard lock(lock_);
    // An encoder four times below the requested rate would need too large a
    // jump of its rate control: drop it rather than reuse it.
    std::erase_if(idle_, [&](const Encoder& encoder) {
      // For a request of 5,000,000 an idle encoder at 1,000,000 is dropped (4,000,000 is less),
      // while one at 1,250,000 is kept. A low rate does not matter when the configuration differs,
      // as that encoder would not be picked anyway.
      const bool drop = !encoder->isUsable() ||
                        (encoder->config().isReusable(config) && encoder->bitrate() * 4 < config.bitrate);
      if (drop) {
        released.push_back(encoder);
      }
      return drop;
    });
    const auto match = std::ranges::find_if(idle_, [&](const Encoder& e) { return e->config().isReusable(config); });
    if (match != idle_.end()) {
      found = *match;
      idle_.erase(match);
      ++statistics_.reused;
    }
  }
  // The dropped encoders are destroyed here, before another one is readied or created.
  released.clear();
  if (found) {
    found->prepareForReuse(config.bitrate);
    return found;
  }
  auto made = VideoEncoder::create(config, platform_);
  if (!made) {
    return std::unexpected(made.error());
  }
  std::lock_guard lock(lock_);
  ++statistics_.created;
  return Encoder(std::move(*made));
}

void EncoderCache::giveBack(Encoder encoder) {
  if (!encoder) {
    return;
  }
  std::lock_guard work(work_);
  // Usability is asked after the flush, so an encoder that the flush leaves unusable does not
  // enter the pool.
  encoder->flush();
  if (!encoder->isUsable()) {
    return;
  }
  // Declared before the lock, so it is destroyed after the lock is released, and the surplus
  // encoders with it.
  std::vector<Encoder> released;
  std::lock_guard lock(lock_);
  // An encoder given back twice must not be listed twice, or two pipelines could be handed the
  // same one.
  if (std::ranges::find(idle_, encoder) != idle_.end()) {
    return;
  }
  idle_.push_back(std::move(encoder));
  while (idle_.size() > kMaxIdle) {
    released.push_back(std::move(idle_.front()));
    idle_.erase(idle_.begin());
  }
}

bool EncoderCache::warmUpCodecs() {
  struct Probe {
    viewer_protocol::VideoCodec codec;
    bool chroma444;
  };
  // Either failure ends the warm-up, and prewarm() then creates no idle encoders.
  for (const Probe probe : {Probe{viewer_protocol::VideoCodec::hevc, true}, Probe{viewer_protocol::VideoCodec::h264, false}}) {
    VideoEncoder::Config config(128, 128, probe.codec, probe.chroma444, 8'000'000, 60);
    config.lowLatencyRateControl = true;
    auto encoder = VideoEncoder::create(config, platform_);
    if (!encoder) {
      log_.error("encoder warm-up failed: {}", encoder.error().describe());
      return false;
    }
    if (auto warmed = (*encoder)->warmUp(); !warmed) {
      log_.error("encoder warm-up failed: {}", warmed.error().describe());
      return false;
    }
  }
  return true;
}

void EncoderCache::prewarm(const std::vector<VideoEncoder::Config>& configs) {
  std::lock_guard warm(warmup_);
  const auto started = std::chrono::steady_clock::now();
  if (!warmUpCodecs()) {
    return;
  }
  {
    std::lock_guard lock(lock_);
    ++statistics_.warmUps;
  }
  // Configurations beyond the first kMaxIdle are ignored.
  for (size_t i = 0; i < std::min<size_t>(configs.size(), kMaxIdle); ++i) {
    const auto& config = configs[i];
    {
      std::lock_guard lock(lock_);
      // Skips a configuration that an idle encoder already serves, including one made earlier in
      // this loop.
      if (std::ranges::any_of(idle_, [&](const Encoder& e) { return e->isUsable() && e->config().isReusable(config); })) {
        continue;
      }
    }
    auto made = VideoEncoder::create(config, platform_);
    if (!made) {
      log_.error("encoder prewarm failed: {}", made.error().describe());
      continue;
    }
    Encoder encoder(std::move(*made));
    // With long-term references the warm-up frame would become a reference
    // the first viewer never saw.
    if (!config.longTermReferences) {
      if (auto warmed = encoder->warmUp(); !warmed) {
        log_.error("encoder prewarm failed: {}", warmed.error().describe());
        continue;
      }
    }
    std::lock_guard lock(lock_);
    ++statistics_.created;
    // The pool may have filled up through giveBack() while this encoder was being made; it is then
    // discarded, though still counted as created.
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(std::move(encoder));
    }
  }
  const auto millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  log_.info("encoder warmed up in {:.1f} ms", millis);
}

void EncoderCache::dropIdle() {
  // Declared before the lock so that the encoders are destroyed after it is released.
  std::vector<Encoder> released;
  std::lock_guard lock(lock_);
  released.swap(idle_);
}

}  // namespace halvern::halvern_host::engine
