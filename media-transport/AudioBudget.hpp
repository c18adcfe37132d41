#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace halvern::media_transport {

// Turns the transport's bandwidth estimate into an audio step (bitrate,
// channels, most redundancy) from a fixed ladder, with a margin before
// stepping up and at least two seconds between changes. Rates in bit/s,
// times in milliseconds.
class AudioBudget {
 public:
  struct Step {
    double bitrate = 0;
    int64_t channels = 0;
    int64_t maxRedundancy = 0;
    [[nodiscard]] bool isPaused() const { return bitrate <= 0; }
    bool operator==(const Step&) const = default;
  };
  struct Row {
    double below;
    Step step;
  };

  static constexpr Step full{128'000, 2, 3};
  static constexpr double upMargin = 1.15;
  static constexpr int64_t overheadBytes = 60;  // transport overhead per datagram
  static constexpr std::array<Row, 6> ladder{{
      {200'000, {0, 1, 0}},
      {350'000, {16'000, 1, 1}},
      {500'000, {32'000, 1, 2}},
      {700'000, {48'000, 2, 3}},
      {1'000'000, {64'000, 2, 3}},
      {2'000'000, {96'000, 2, 3}},
  }};

  double minIntervalMillis = 2000;

  [[nodiscard]] static Step step(double forEstimate);
  // Bits per second an audio stream occupies with its repeats and per-datagram overhead.
  [[nodiscard]] static double reserve(double bitrate, int64_t redundancy, double frameMillis);

  [[nodiscard]] const Step& step() const { return step_; }
  // True when the step changed.
  bool update(double estimate, double nowMillis);

  bool operator==(const AudioBudget&) const = default;

 private:
  [[nodiscard]] static int indexOf(const Step& step);

  Step step_ = full;
  std::optional<double> lastChange_;
};

}  // namespace halvern::media_transport
