/*
 * Forwards each call to the shared ConnectionCore and wraps what comes back in public types. The
 * core deals in plain stream numbers; the open and accept methods turn a number into send and
 * receive halves that share the same core. The handle keeps no state besides that pointer, so its
 * copies are interchangeable.
 */
#include "peer-link/PeerLinkConnection.hpp"

#include "peer-link/detail/ConnectionCore.hpp"

namespace halvern::peer_link {

PeerLinkConnection::PeerLinkConnection(std::shared_ptr<detail::ConnectionCore> core)
    : core_(std::move(core)) {}

PeerLinkEndpointId PeerLinkConnection::remoteId() const {
  // A connection only exists once the peer's key was checked.
  return *core_->remoteId();
}

base::Bytes PeerLinkConnection::alpn() const { return core_->alpn(); }

void PeerLinkConnection::openBi(std::function<void(PeerLinkResult<PeerLinkBiStream>)> done) {
  // The lambda captures the core rather than this, so the handle may be destroyed before the
  // stream opens. The flag selects a bidirectional stream, here and in acceptStream.
  core_->openStream(true, [core = core_, done = std::move(done)](PeerLinkResult<int64_t> id) {
    if (!id) return done(std::unexpected(id.error()));
    // Both halves carry the same stream number, because they are two directions of one stream.
    done(PeerLinkBiStream{PeerLinkSendStream(core, *id), PeerLinkRecvStream(core, *id)});
  });
}

void PeerLinkConnection::openUni(std::function<void(PeerLinkResult<PeerLinkSendStream>)> done) {
  core_->openStream(false, [core = core_, done = std::move(done)](PeerLinkResult<int64_t> id) {
    if (!id) return done(std::unexpected(id.error()));
    // A stream opened one way yields just the sending half; acceptUni yields just the receiving
    // half.
    done(PeerLinkSendStream(core, *id));
  });
}

void PeerLinkConnection::acceptBi(std::function<void(PeerLinkResult<PeerLinkBiStream>)> done) {
  core_->acceptStream(true, [core = core_, done = std::move(done)](PeerLinkResult<int64_t> id) {
    if (!id) return done(std::unexpected(id.error()));
    done(PeerLinkBiStream{PeerLinkSendStream(core, *id), PeerLinkRecvStream(core, *id)});
  });
}

void PeerLinkConnection::acceptUni(std::function<void(PeerLinkResult<PeerLinkRecvStream>)> done) {
  core_->acceptStream(false, [core = core_, done = std::move(done)](PeerLinkResult<int64_t> id) {
    if (!id) return done(std::unexpected(id.error()));
    done(PeerLinkRecvStream(core, *id));
  });
}

PeerLinkResult<void> PeerLinkConnection::sendDatagram(base::ByteView data) {
  // The view is copied into owned bytes, so the caller may reuse its buffer as soon as this
  // returns.
  return core_->sendDatagram(base::Bytes(data.begin(), data.end()));
}

void PeerLinkConnection::readDatagram(std::function<void(PeerLinkResult<base::Bytes>)> done) {
  core_->readDatagram(std::move(done));
}

std::optional<size_t> PeerLinkConnection::maxDatagramSize() const { return core_->maxDatagramSize(); }

size_t PeerLinkConnection::datagramSendBufferSpace() const {
  return core_->datagramSendBufferSpace();
}

void PeerLinkConnection::close(uint64_t code, base::ByteView reason) {
  // The reason is copied as well, so the core never depends on the caller's memory.
  core_->close(code, base::Bytes(reason.begin(), reason.end()));
}

void PeerLinkConnection::closed(std::function<void(std::string)> done) {
  core_->whenClosed(std::move(done));
}

std::optional<std::string> PeerLinkConnection::closeReason() const { return core_->closeReason(); }

std::optional<double> PeerLinkConnection::rttMillis() const { return core_->rttMillis(); }

std::vector<PeerLinkPathSnapshot> PeerLinkConnection::paths() const { return core_->paths(); }

PeerLinkConnectionStats PeerLinkConnection::stats() const { return core_->stats(); }

PeerLinkWatchHandle PeerLinkConnection::watchPaths(
    std::shared_ptr<PeerLinkPathChangeCallback> callback) {
  return core_->watchPaths(std::move(callback));
}

}  // namespace halvern::peer_link
