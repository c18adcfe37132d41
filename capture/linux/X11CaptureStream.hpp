#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ThreadSpawner.hpp"
#include "capture/ScreenSystem.hpp"
#include "capture/linux/X11Handles.hpp"
#include "capture/linux/X11PixelConverter.hpp"
#include "capture/linux/X11ShmGrabber.hpp"

namespace halvern::capture::platform {

// One running capture of one monitor (see X11ScreenSystem).
class X11CaptureStream final : public CaptureStream {
 public:
  // Connects, sets up shared memory and Damage, and starts the stream's
  // thread through `spawn`, which outlives the stream.
  static std::expected<std::unique_ptr<X11CaptureStream>, CaptureError> start(const std::string& displayName,
                                                                               const DisplayDescription& display,
                                                                               const StreamSettings& settings,
                                                                               StreamOutput output,
                                                                               const base::SpawnFunction& spawn);
  ~X11CaptureStream() override;

  [[nodiscard]] std::expected<void, CaptureError> update(const StreamSettings& settings) override;
  void stop() override;

 private:
  X11CaptureStream(X11Session session, const DisplayDescription& display, const StreamSettings& settings,
                   StreamOutput output);
  std::expected<void, CaptureError> setUp();
  void run();
  // Drains the event queue; true when a damaged area touched our monitor.
  bool takeDamage();
  std::shared_ptr<PixelBuffer> freeImage(const StreamSettings& settings);
  std::expected<std::shared_ptr<const PixelBuffer>, CaptureError> grab(const StreamSettings& settings);

  X11Session session_;
  const DisplayDescription display_;
  const StreamOutput output_;
  X11PixelConverter converter_;

  std::optional<X11ShmGrabber> grabber_;
  uint32_t damage_ = 0;
  uint8_t damageEvent_ = 0;  // first event code of the Damage extension

  std::vector<std::shared_ptr<PixelBuffer>> pool_;  // capture thread only

  std::mutex mutex_;
  std::condition_variable wake_;
  StreamSettings settings_;  // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  // Set when stop() runs on the capture thread (from one of our callbacks):
  // the stream may be destroyed before that callback returns, so the thread
  // then leaves without touching a member. Shared so it outlives the stream.
  std::shared_ptr<std::atomic<bool>> stoppedFromCallback_ = std::make_shared<std::atomic<bool>>(false);
  // Set by the capture thread once it has left run(); stop() waits for it
  // (the spawner joins the thread). Shared for the same reason.
  struct Exit {
    std::mutex mutex;
    std::condition_variable left;
    bool done = false;
  };
  std::shared_ptr<Exit> exit_ = std::make_shared<Exit>();
  bool started_ = false;
};

}  // namespace halvern::capture::platform
