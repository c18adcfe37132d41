#pragma once

#include "peer-link/PeerLinkEndpointBuilder.hpp"

namespace halvern::peer_link::detail {

class EndpointCore;

// The builder a bind preset gets: binds sockets at once on the endpoint and
// records the rest for the endpoint to apply after the preset returns.
class EndpointBuilderImpl final : public PeerLinkEndpointBuilder {
 public:
  explicit EndpointBuilderImpl(EndpointCore& endpoint) : endpoint_(endpoint) {}

  void applyMinimalPreset() override { minimal_ = true; }
  void setPortMapping(bool enabled) override { portMapping_ = enabled; }
  void preferPrivatePaths(bool prefer) override { prefersPrivatePaths_ = prefer; }
  [[nodiscard]] PeerLinkResult<void> setTimeouts(uint64_t maxIdleMillis,
                                                 uint64_t keepAliveMillis) override;
  [[nodiscard]] PeerLinkResult<void> setTimeouts(uint64_t maxIdleMillis, uint64_t keepAliveMillis,
                                                 uint64_t pathMaxIdleMillis,
                                                 uint64_t pathKeepAliveMillis) override;
  void clearIpTransports() override { cleared_ = true; }
  [[nodiscard]] PeerLinkResult<void> bindAddress(std::string_view address) override;

  [[nodiscard]] bool cleared() const { return cleared_; }
  [[nodiscard]] bool boundV4() const { return boundV4_; }
  [[nodiscard]] bool boundV6() const { return boundV6_; }
  [[nodiscard]] bool portMapping() const { return portMapping_; }
  [[nodiscard]] bool prefersPrivatePaths() const { return prefersPrivatePaths_; }

 private:
  EndpointCore& endpoint_;  // outlives the builder (bind only)
  bool minimal_ = false;
  bool portMapping_ = false;
  bool prefersPrivatePaths_ = false;
  bool cleared_ = false;
  bool boundV4_ = false;
  bool boundV6_ = false;
};

}  // namespace halvern::peer_link::detail
