/*
 * Completes the endpoint's nested counter type with one lock-free tally.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "peer-net/HalvernEndpoint.hpp"

namespace halvern::peer_net {

struct HalvernEndpoint::Counters {
  std::atomic<uint64_t> refusedOverLimit{0};
};

}  // namespace halvern::peer_net
