/*
 * Forwards to the base uptime counter, so the default time source is chosen in one place.
 */
#include "media-transport/TransportClock.hpp"

#include "base/Clock.hpp"

namespace halvern::media_transport {

uint64_t clockMicros() { return base::uptimeMicros(); }

}  // namespace halvern::media_transport
