#pragma once

#include <cstdint>
#include <optional>

namespace halvern::media_transport {

// Admits captured frames at the chosen frame rate. A frame that comes a
// little early (a quarter interval, at most 4 ms) is taken; one that comes
// too early is held and offered again through `due`. Times in µs.
class FrameRateLimiter {
 public:
  explicit FrameRateLimiter(int64_t maxFPS);

  // Clamped to 1 … maxFPS.
  void setFPS(int64_t fps);
  // Lets the next frame through early (below the full rate only).
  void expedite();
  // Whether a newly captured frame goes to the encoder.
  bool admit(uint64_t nowMicros);
  // Whether the held frame goes to the encoder now.
  bool due(uint64_t nowMicros);

  [[nodiscard]] int64_t fps() const { return fps_; }
  [[nodiscard]] int64_t maxFPS() const { return maxFPS_; }
  [[nodiscard]] bool pending() const { return pending_; }
  [[nodiscard]] uint64_t nextDue() const { return nextDue_; }

 private:
  [[nodiscard]] uint64_t interval() const { return 1'000'000 / static_cast<uint64_t>(fps_); }
  [[nodiscard]] bool tooEarly(uint64_t nowMicros) const;
  void accept(uint64_t nowMicros);

  int64_t fps_;
  int64_t maxFPS_;
  std::optional<uint64_t> last_;
  uint64_t nextDue_ = 0;
  bool pending_ = false;
  bool echo_ = false;
};

}  // namespace halvern::media_transport
