/*
 * Wraps a shared EndpointCore as the public endpoint: bind() creates the core first and builds an
 * endpoint only if that succeeded, and the other methods forward to it. Connections made by
 * connect() hold their own ConnectionCore, and destroying the endpoint closes its core.
 */
#include "peer-link/PeerLinkEndpoint.hpp"

#include "peer-link/detail/EndpointCore.hpp"

namespace halvern::peer_link {

PeerLinkResult<std::shared_ptr<PeerLinkEndpoint>> PeerLinkEndpoint::bind(Options options) {
  auto core = detail::EndpointCore::bind(std::move(options));
  // A failed bind returns here, so no endpoint exists without a core and the methods need no null
  // check.
  if (!core) return std::unexpected(core.error());
  return std::shared_ptr<PeerLinkEndpoint>(new PeerLinkEndpoint(std::move(*core)));
}

PeerLinkEndpoint::PeerLinkEndpoint(std::shared_ptr<detail::EndpointCore> core)
    : core_(std::move(core)) {}

PeerLinkEndpoint::~PeerLinkEndpoint() {
  // The close runs on the worker, which also lets go of the sockets there.
  core_->close(nullptr);
}

// This is a reference into the key held by the core; copy it to keep it beyond the endpoint's
// life.
const PeerLinkEndpointId& PeerLinkEndpoint::id() const { return core_->secretKey().publicKey(); }

const PeerLinkSecretKey& PeerLinkEndpoint::secretKey() const { return core_->secretKey(); }

PeerLinkEndpointAddr PeerLinkEndpoint::addr() const { return core_->addr(); }

std::vector<std::string> PeerLinkEndpoint::boundSockets() const { return core_->boundSockets(); }

const PeerLinkRelayMode& PeerLinkEndpoint::relayMode() const { return core_->relayMode(); }

PeerLinkEndpoint::Stats PeerLinkEndpoint::stats() const { return core_->stats(); }

void PeerLinkEndpoint::online(std::function<void()> done) { core_->online(std::move(done)); }

PeerLinkWatchHandle PeerLinkEndpoint::watchAddr(std::shared_ptr<PeerLinkAddrChangeCallback> callback) {
  return core_->watchAddr(std::move(callback));
}

void PeerLinkEndpoint::accept(std::function<void(std::optional<PeerLinkIncoming>)> done) {
  core_->accept(std::move(done));
}

void PeerLinkEndpoint::connect(const PeerLinkEndpointAddr& address, base::Bytes alpn,
                               std::function<void(PeerLinkResult<PeerLinkConnection>)> done) {
  // The callback captures only done, not the endpoint, and passes an error on unchanged.
  core_->connect(address, std::move(alpn),
                 [done = std::move(done)](PeerLinkResult<std::shared_ptr<detail::ConnectionCore>> c) {
                   if (!c) return done(std::unexpected(c.error()));
                   done(PeerLinkConnection(std::move(*c)));
                 });
}

void PeerLinkEndpoint::close(std::function<void()> done) { core_->close(std::move(done)); }

}  // namespace halvern::peer_link
