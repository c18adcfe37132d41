#pragma once

#include <functional>
#include <memory>

#include "peer-link/PeerLinkConnection.hpp"
#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link {

namespace detail {
class ConnectionCore;
}

// An accepted attempt whose handshake is under way. Any thread; the
// callback follows the rules in PeerLinkEndpoint.
class PeerLinkAccepting {
 public:
  explicit PeerLinkAccepting(std::shared_ptr<detail::ConnectionCore> core);

  // The connection once the handshake is complete and the client has shown
  // a valid certificate; fails with the handshake kind otherwise.
  void connection(std::function<void(PeerLinkResult<PeerLinkConnection>)> done);

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
};

}  // namespace halvern::peer_link
