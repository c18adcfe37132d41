/*
 * Forwards every operation to the connection core with the stream's id. The handle holds no send
 * state, so copies act on the same stream, and each keeps the core alive through its shared
 * pointer.
 */
#include "peer-link/PeerLinkSendStream.hpp"

#include "peer-link/detail/ConnectionCore.hpp"

namespace halvern::peer_link {

PeerLinkSendStream::PeerLinkSendStream(std::shared_ptr<detail::ConnectionCore> core, int64_t id)
    : core_(std::move(core)), id_(id) {}

// The bytes are moved into the core, so the caller need not keep a buffer until done runs.
void PeerLinkSendStream::writeAll(base::Bytes data, std::function<void(PeerLinkResult<void>)> done) {
  core_->write(id_, std::move(data), std::move(done));
}

PeerLinkResult<void> PeerLinkSendStream::finish() { return core_->finish(id_); }

PeerLinkResult<void> PeerLinkSendStream::reset(uint64_t code) { return core_->resetStream(id_, code); }

PeerLinkResult<void> PeerLinkSendStream::setPriority(int32_t priority) {
  return core_->setPriority(id_, priority);
}

PeerLinkResult<int32_t> PeerLinkSendStream::priority() const { return core_->priority(id_); }

void PeerLinkSendStream::stopped(
    std::function<void(PeerLinkResult<std::optional<uint64_t>>)> done) {
  core_->whenStopped(id_, std::move(done));
}

}  // namespace halvern::peer_link
