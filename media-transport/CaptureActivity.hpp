#pragma once

#include <cstdint>
#include <optional>

#include "media-transport/VideoContent.hpp"

namespace halvern::media_transport {

// Tells a moving picture from a still one by the capture frame rate: a
// frame count that decays with a one-second time constant, so it follows
// frames per second. Times in µs of the caller's clock.
class CaptureActivity {
 public:
  // Adds one frame; returns the new rate.
  double noteFrame(uint64_t nowMicros);
  // The rate decayed to the given time.
  [[nodiscard]] double rate(uint64_t atMicros) const;
  // True once a whole time constant has passed since the first frame.
  [[nodiscard]] bool isSettled(uint64_t nowMicros) const;
  // Still below 10 fps, moving above 20, unchanged between or until settled.
  VideoContent classify(uint64_t nowMicros);
  [[nodiscard]] VideoContent content() const { return content_; }

 private:
  double timeConstantMicros_ = 1'000'000.0;
  double stillBelow_ = 10.0;
  double movingAbove_ = 20.0;
  double rate_ = 0.0;
  std::optional<uint64_t> last_;
  std::optional<uint64_t> first_;
  VideoContent content_ = VideoContent::moving;
};

}  // namespace halvern::media_transport
