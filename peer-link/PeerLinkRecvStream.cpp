/*
 * Forwards reads and stops to the connection core under the stream's id; the handle keeps no read
 * state itself.
 */
#include "peer-link/PeerLinkRecvStream.hpp"

#include "peer-link/detail/ConnectionCore.hpp"

namespace halvern::peer_link {

PeerLinkRecvStream::PeerLinkRecvStream(std::shared_ptr<detail::ConnectionCore> core, int64_t id)
    : core_(std::move(core)), id_(id) {}

void PeerLinkRecvStream::readExact(size_t n, std::function<void(PeerLinkResult<base::Bytes>)> done) {
  core_->read(id_, n, true, [done = std::move(done)](PeerLinkResult<std::optional<base::Bytes>> r) {
    if (!r) {
      done(std::unexpected(r.error()));
    } else {
      // Relies on an exact read never succeeding without a value, since value() would throw on an
      // empty optional.
      done(std::move(r->value()));
    }
  });
}

void PeerLinkRecvStream::read(
    size_t maxBytes, std::function<void(PeerLinkResult<std::optional<base::Bytes>>)> done) {
  // Zero is raised to one, because a read promises at least one byte unless the stream has ended.
  core_->read(id_, maxBytes == 0 ? 1 : maxBytes, false, std::move(done));
}

PeerLinkResult<void> PeerLinkRecvStream::stop(uint64_t code) { return core_->stopReading(id_, code); }

}  // namespace halvern::peer_link
