#include "capture/linux/X11ScreenEnvironment.hpp"

#include "capture/linux/SysPowerReading.hpp"
#include "capture/linux/X11ScreenSystem.hpp"

namespace halvern::capture::platform {

const ScreenCapturer::Environment& x11ScreenEnvironment() {
  static const base::UptimeClock clock;
  static PowerSaving power([] { return readSystemPower("/"); });
  static const ScreenCapturer::Environment environment{
      std::make_shared<X11ScreenSystem>(),
      std::make_shared<ScreenCapturer::DisplayPrefetch>(ScreenCapturer::DisplayPrefetch::contentFreshness), &clock,
      &power};
  return environment;
}

}  // namespace halvern::capture::platform
