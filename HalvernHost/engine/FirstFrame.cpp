#include "HalvernHost/engine/FirstFrame.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace halvern::halvern_host::engine {
namespace {

// Calls `done` once: with the first result given, or with none when the
// last copy of the completion goes without one.
class OnceResult {
 public:
  explicit OnceResult(std::function<void(std::optional<capture::EncodedVideoFrame>)> done) : done_(std::move(done)) {}
  ~OnceResult() { give(std::nullopt); }
  OnceResult(const OnceResult&) = delete;
  OnceResult& operator=(const OnceResult&) = delete;

  void give(std::optional<capture::EncodedVideoFrame> frame) {
    std::function<void(std::optional<capture::EncodedVideoFrame>)> done;
    {
      std::lock_guard lock(mutex_);
      done = std::exchange(done_, nullptr);
    }
    if (done) {
      done(std::move(frame));
    }
  }

 private:
  std::mutex mutex_;
  std::function<void(std::optional<capture::EncodedVideoFrame>)> done_;  // guarded by mutex_
};

}  // namespace

void firstFrame(const capture::PixelBuffer& picture, capture::VideoEncoder& encoder, uint64_t nowMicros,
                std::function<void(std::optional<capture::EncodedVideoFrame>)> done) {
  auto once = std::make_shared<OnceResult>(std::move(done));
  encoder.encode(picture, nowMicros, false, std::nullopt, [once](capture::VideoEncoder::Result result) {
    once->give(result ? std::optional(std::move(*result)) : std::nullopt);
  });
}

}  // namespace halvern::halvern_host::engine
