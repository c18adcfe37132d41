/*
 * Replays stored bind settings onto an endpoint builder: the base preset first, then port mapping,
 * path preference and timeouts, and the IP addresses last. A refused timeout or address becomes
 * text for failure(), and the steps after it still run.
 */
#include "peer-net/HalvernPreset.hpp"

namespace halvern::peer_net {

HalvernPreset::HalvernPreset(BindPlan::Preset base, std::vector<std::string> addresses, bool portMapping,
                             bool clearsIPTransports, bool prefersPrivatePaths,
                             std::optional<ConnectionTimeouts::Milliseconds> timeouts)
    : base_(base),
      addresses_(std::move(addresses)),
      portMapping_(portMapping),
      clearsIPTransports_(clearsIPTransports),
      prefersPrivatePaths_(prefersPrivatePaths),
      timeouts_(timeouts) {}

void HalvernPreset::record(std::string text) {
  std::lock_guard lock(lock_);
  // The first text wins: if the timeouts and then an address are refused, failure() keeps naming
  // the timeouts.
  if (!failure_) failure_ = std::move(text);
}

std::optional<std::string> HalvernPreset::failure() const {
  std::lock_guard lock(lock_);
  return failure_;
}

void HalvernPreset::apply(peer_link::PeerLinkEndpointBuilder& builder) {
  switch (base_) {
    case BindPlan::Preset::minimal:
      builder.applyMinimalPreset();
      break;
  }
  builder.setPortMapping(portMapping_);
  if (prefersPrivatePaths_) builder.preferPrivatePaths(true);
  if (timeouts_) {
    // Separate path limits are passed on only when they are set.
    auto ok = timeouts_->path ? builder.setTimeouts(timeouts_->maxIdle, timeouts_->keepAlive, timeouts_->path->maxIdle,
                                                    timeouts_->path->keepAlive)
                              : builder.setTimeouts(timeouts_->maxIdle, timeouts_->keepAlive);
    if (!ok) record("cannot set connection timeouts: " + ok.error().message);
  }
  // Has to precede the loop, so that the addresses below are added after the clearing.
  if (clearsIPTransports_) builder.clearIpTransports();
  for (const auto& address : addresses_) {
    if (auto ok = builder.bindAddress(address); !ok) record("cannot bind " + address + ": " + ok.error().message);
  }
}

}  // namespace halvern::peer_net
