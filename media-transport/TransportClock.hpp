#pragma once

#include <cstdint>
#include <functional>

namespace halvern::media_transport {

// The transport's default clock: monotonic uptime in µs.
[[nodiscard]] uint64_t clockMicros();

// A clock handed to the components that read time themselves. It may be
// called with the component's lock held: it must not call back into the
// component.
using ClockFunction = std::function<uint64_t()>;

}  // namespace halvern::media_transport
