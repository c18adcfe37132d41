#pragma once

#include <cstdint>
#include <optional>

namespace halvern::capture {

// Decides when a picture that stopped changing deserves another encoding
// pass: after a still picture, a limited number of passes at a fixed
// interval, until the passes become small. A plain value; its owner (the
// encoder) guards it. Times are µs of the uptime clock, compared as
// wrapping unsigned differences.
class IdleRefinement {
 public:
  struct Config {
    uint64_t idleMicros = 100'000;      // quiet time before the first pass
    uint64_t intervalMicros = 50'000;   // time between passes
    int maxPasses = 20;                 // passes per picture at most
    int settledBytes = 4'000;           // a pass below this many bytes is small
    double timestampStepFrames = 1.0;   // read by the encoder, not used here

    static Config lowLatency() { return Config{100'000, 50'000, 24, 1'500, 1.0}; }
    bool operator==(const Config&) const = default;
  };

  IdleRefinement() = default;
  explicit IdleRefinement(Config config) : config_(config) {}

  [[nodiscard]] const Config& config() const { return config_; }

  // A picture went to the encoder: a refinement pass, or a new picture
  // (which starts the count again).
  void noteSubmitted(uint64_t nowMicros, bool refinement);
  // The encoded size of the last refinement pass.
  void notePassOutput(int bytes);
  [[nodiscard]] bool due(uint64_t nowMicros) const;

  [[nodiscard]] int totalPasses() const { return totalPasses_; }
  [[nodiscard]] int passes() const { return passes_; }
  [[nodiscard]] bool settled() const { return settled_; }

 private:
  Config config_;
  int totalPasses_ = 0;
  std::optional<uint64_t> lastPictureMicros_;
  uint64_t lastPassMicros_ = 0;
  int passes_ = 0;
  bool settled_ = false;
  int largestPass_ = 0;
  int smallPasses_ = 0;
};

}  // namespace halvern::capture
