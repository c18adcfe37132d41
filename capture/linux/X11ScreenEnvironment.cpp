#include "capture/linux/X11ScreenEnvironment.hpp"

#include "capture/linux/X11ScreenSystem.hpp"

namespace halvern::capture::platform {

const ScreenCapturer::Environment& x11ScreenEnvironment() {
  static const base::UptimeClock clock;
  static const ScreenCapturer::Environment environment{
      std::make_shared<X11ScreenSystem>(),
      std::make_shared<ScreenCapturer::DisplayPrefetch>(ScreenCapturer::DisplayPrefetch::contentFreshness), &clock,
      &PowerSaving::shared()};
  return environment;
}

}  // namespace halvern::capture::platform
