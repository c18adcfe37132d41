#pragma once

namespace halvern::halvern_host::engine {

// The session's sound sender as the engine's rate control sees it.
// Thread-safe; calls no one back.
class AudioSender {
 public:
  virtual ~AudioSender() = default;
  // No samples arrive.
  [[nodiscard]] virtual bool starved() const = 0;
  // The sound budget's current bit rate.
  [[nodiscard]] virtual double budgetBitrate() const = 0;
  // Copies of each sound packet beyond the first.
  [[nodiscard]] virtual int redundancy() const = 0;
};

// The bit rate the video rate control keeps free for sound: nothing while
// the sender is starved or has no budget, else the budget for every copy
// plus the packets' overhead.
[[nodiscard]] double audioReserve(const AudioSender& sender);

}  // namespace halvern::halvern_host::engine
