/*
 * Lets one incoming attempt be answered once, by accept, refuse or ignore. Each of them moves
 * endpoint_ out, and a null endpoint_ marks the attempt as used or moved from, so the destructor's
 * ignore() then does nothing.
 */
#include "peer-link/PeerLinkIncoming.hpp"

#include "peer-link/detail/EndpointCore.hpp"

namespace halvern::peer_link {

PeerLinkIncoming::PeerLinkIncoming(std::shared_ptr<detail::EndpointCore> endpoint, uint64_t id,
                                   std::string remoteAddress)
    : endpoint_(std::move(endpoint)), id_(id), remote_(std::move(remoteAddress)) {}

PeerLinkIncoming::PeerLinkIncoming(PeerLinkIncoming&& other) noexcept
    : endpoint_(std::move(other.endpoint_)), id_(other.id_), remote_(std::move(other.remote_)) {}

PeerLinkIncoming& PeerLinkIncoming::operator=(PeerLinkIncoming&& other) noexcept {
  if (this != &other) {
    // The attempt held so far is dropped before it is overwritten, or it would stay undecided in
    // the endpoint.
    ignore();
    endpoint_ = std::move(other.endpoint_);
    id_ = other.id_;
    remote_ = std::move(other.remote_);
  }
  return *this;
}

PeerLinkIncoming::~PeerLinkIncoming() { ignore(); }

void PeerLinkIncoming::accept(std::function<void(PeerLinkResult<PeerLinkAccepting>)> done) {
  if (!endpoint_) {
    // Runs done before accept() returns, on the caller's own thread.
    done(peerLinkFailure(PeerLinkError::Kind::handshake, "the attempt was already used"));
    return;
  }
  // Emptied before the call, so a callback that destroys this object cannot also drop the attempt
  // being accepted.
  auto endpoint = std::move(endpoint_);
  endpoint->acceptIncoming(
      id_, [done = std::move(done)](PeerLinkResult<std::shared_ptr<detail::ConnectionCore>> c) {
        if (!c) return done(std::unexpected(c.error()));
        done(PeerLinkAccepting(std::move(*c)));
      });
}

void PeerLinkIncoming::refuse() {
  if (auto endpoint = std::move(endpoint_)) endpoint->dropIncoming(id_, true);
}

void PeerLinkIncoming::ignore() {
  if (auto endpoint = std::move(endpoint_)) endpoint->dropIncoming(id_, false);
}

}  // namespace halvern::peer_link
