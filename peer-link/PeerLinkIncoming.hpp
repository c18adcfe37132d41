#pragma once

#include <functional>
#include <memory>
#include <string>

#include "peer-link/PeerLinkAccepting.hpp"
#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link {

namespace detail {
class EndpointCore;
}

// A peer's first packet, before any connection state exists. Accept it to
// start the handshake, refuse it (the peer learns CONNECTION_REFUSED), or
// drop it (also what happens when it is destroyed untouched). Any thread;
// accept's callback follows the rules in PeerLinkEndpoint.
class PeerLinkIncoming {
 public:
  PeerLinkIncoming(std::shared_ptr<detail::EndpointCore> endpoint, uint64_t id,
                   std::string remoteAddress);
  PeerLinkIncoming(PeerLinkIncoming&& other) noexcept;
  PeerLinkIncoming& operator=(PeerLinkIncoming&& other) noexcept;
  ~PeerLinkIncoming();

  [[nodiscard]] const std::string& remoteAddress() const { return remote_; }

  // Fails when the attempt is no longer there or a bound is reached.
  void accept(std::function<void(PeerLinkResult<PeerLinkAccepting>)> done);
  void refuse();
  void ignore();

 private:
  std::shared_ptr<detail::EndpointCore> endpoint_;
  uint64_t id_ = 0;
  std::string remote_;
};

}  // namespace halvern::peer_link
