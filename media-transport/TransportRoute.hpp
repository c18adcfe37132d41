#pragma once

namespace halvern::media_transport {

// How a viewer's path runs; holders keep it optional while unknown.
enum class TransportRoute { direct, relay };

}  // namespace halvern::media_transport
