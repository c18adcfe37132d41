#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/ThreadSpawner.hpp"
#include "capture/ScreenSystem.hpp"
#include "capture/linux/X11Handles.hpp"

namespace halvern::capture::platform {

// Screen capture on an X server: RandR monitors as displays; each stream
// runs on a thread of its own (started through `spawn`, which outlives the
// system and its streams) with its own connection and timer, grabs its
// monitor through MIT-SHM, skips the grab when Damage reported no change
// (an idle sample), and converts BGRX to NV12 or I444 with libswscale.
// "Permission" means the display opens and a grab of one pixel works.
class X11ScreenSystem final : public ScreenSystem {
 public:
  // "" means $DISPLAY.
  X11ScreenSystem(std::string displayName, base::SpawnFunction spawn);
  ~X11ScreenSystem() override;

  [[nodiscard]] bool hasPermission() override;
  [[nodiscard]] std::expected<std::vector<DisplayDescription>, CaptureError> listDisplays() override;
  [[nodiscard]] std::expected<std::unique_ptr<CaptureStream>, CaptureError> openStream(
      const DisplayDescription& display, const StreamSettings& settings, StreamOutput output) override;

 private:
  const std::string displayName_;
  const base::SpawnFunction spawn_;
  std::mutex mutex_;  // guards session_ (queries from any thread)
  X11Session session_;
};

}  // namespace halvern::capture::platform
