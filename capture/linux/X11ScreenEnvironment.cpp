/*
 * Builds the process-wide capture environment from function-local statics, which C++ initialises
 * once even when threads race for the first call.
 */
#include "capture/linux/X11ScreenEnvironment.hpp"

#include "capture/linux/SysPowerReading.hpp"
#include "capture/linux/X11ScreenSystem.hpp"

namespace halvern::capture::platform {

const ScreenCapturer::Environment& x11ScreenEnvironment() {
  // Made first, so destroyed last: the environment goes before the threads
  // are joined.
  static base::ThreadSpawner threads;
  // The environment holds the clock and the power reading by address, so both must be declared
  // before it to outlive it.
  static const base::UptimeClock clock;
  static PowerSaving power([] { return readSystemPower("/"); });
  static const ScreenCapturer::Environment environment{
      std::make_shared<X11ScreenSystem>("", threads.function()),
      std::make_shared<ScreenCapturer::DisplayPrefetch>(ScreenCapturer::DisplayPrefetch::contentFreshness,
                                                        threads.function()),
      &clock, &power, threads.function()};
  return environment;
}

}  // namespace halvern::capture::platform
