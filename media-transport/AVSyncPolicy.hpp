#pragma once

#include <cstdint>
#include <optional>

namespace halvern::media_transport {

// Decides how much extra delay the faster of sound and picture gets so both
// are presented together: audio waits up to 40 ms for a late picture; the
// picture waits for late sound only one frame while the user interacts, and
// up to 250 ms, approached gradually, once the user has been idle for 3 s.
// Times in µs of the caller's clock; capture times are the sender's low 32 bits.
class AVSyncPolicy {
 public:
  struct Config {
    int64_t maxAudioExtraMicros = 40'000;
    int64_t frameIntervalMicros = 16'667;
    int64_t maxVideoFramesWhileActive = 1;
    int64_t idleMicros = 3'000'000;
    int64_t maxCatchUpMicros = 250'000;
    double catchUpPerSecond = 50'000;  // µs of video delay added per second while idle
    double smoothingSeconds = 0.5;
  };

  AVSyncPolicy();
  explicit AVSyncPolicy(Config config) : config_(config) {}

  // `dt`: seconds since the previous sample of the same stream.
  void noteAudio(uint64_t presentedMicros, uint32_t captureMicros, double dt);
  void noteVideo(uint64_t presentedMicros, uint32_t captureMicros, double dt);
  // User input cuts the video delay to one frame at once.
  void noteInput(uint64_t nowMicros);
  void update(uint64_t nowMicros);

  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] double naturalSkewMicros() const { return naturalSkewMicros_; }
  [[nodiscard]] int64_t audioExtraMicros() const { return audioExtraMicros_; }
  [[nodiscard]] int64_t videoExtraMicros() const { return videoExtraMicros_; }
  // The skew left once the extra delays are applied.
  [[nodiscard]] int64_t residualSkewMicros() const;

 private:
  void note(std::optional<double>& latency, int64_t extra, uint64_t presentedMicros, uint32_t captureMicros,
            double dt);

  Config config_;
  int64_t audioExtraMicros_ = 0;
  int64_t videoExtraMicros_ = 0;
  double naturalSkewMicros_ = 0;
  bool hasSkew_ = false;
  std::optional<int32_t> reference_;
  std::optional<double> audioLatency_;
  std::optional<double> videoLatency_;
  std::optional<int64_t> lastInput_;
  std::optional<int64_t> lastUpdate_;
};

}  // namespace halvern::media_transport
