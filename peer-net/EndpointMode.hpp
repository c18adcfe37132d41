#pragma once

namespace halvern::peer_net {

// An endpoint on the real network, or a test endpoint on loopback
// addresses (the only kind that may use a measurement path).
enum class EndpointMode { internet, loopback };

}  // namespace halvern::peer_net
