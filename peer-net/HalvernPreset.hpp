#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer-link/PeerLinkPreset.hpp"
#include "peer-net/BindPlan.hpp"
#include "peer-net/ConnectionTimeouts.hpp"

namespace halvern::peer_net {

// Applies a bind plan to the transport's endpoint builder while the
// transport binds (on its worker thread). Never stops early: the first
// refusal is recorded under the lock and read once binding is over.
class HalvernPreset final : public peer_link::PeerLinkPreset {
 public:
  HalvernPreset(BindPlan::Preset base, std::vector<std::string> addresses, bool portMapping,
                bool clearsIPTransports, bool prefersPrivatePaths,
                std::optional<ConnectionTimeouts::Milliseconds> timeouts);

  void apply(peer_link::PeerLinkEndpointBuilder& builder) override;

  [[nodiscard]] std::optional<std::string> failure() const;

 private:
  void record(std::string text);

  BindPlan::Preset base_;
  std::vector<std::string> addresses_;
  bool portMapping_;
  bool clearsIPTransports_;
  bool prefersPrivatePaths_;
  std::optional<ConnectionTimeouts::Milliseconds> timeouts_;
  mutable std::mutex lock_;
  std::optional<std::string> failure_;
};

}  // namespace halvern::peer_net
