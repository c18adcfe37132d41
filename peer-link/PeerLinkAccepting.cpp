/*
 * Turns the end of a handshake into a PeerLinkConnection or an error; the callback holds its own
 * reference to the core, so this object may be dropped meanwhile.
 */
#include "peer-link/PeerLinkAccepting.hpp"

#include "peer-link/detail/ConnectionCore.hpp"

namespace halvern::peer_link {

PeerLinkAccepting::PeerLinkAccepting(std::shared_ptr<detail::ConnectionCore> core)
    : core_(std::move(core)) {}

void PeerLinkAccepting::connection(std::function<void(PeerLinkResult<PeerLinkConnection>)> done) {
  core_->whenEstablished([core = core_, done = std::move(done)](PeerLinkResult<void> ok) {
    if (!ok) return done(std::unexpected(ok.error()));
    done(PeerLinkConnection(core));
  });
}

}  // namespace halvern::peer_link
