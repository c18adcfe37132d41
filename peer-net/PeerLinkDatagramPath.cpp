/*
 * Lets a FrameSender send its datagrams over a session's connection. send() offers each datagram
 * to the loss hook if one is set, passes it to the connection otherwise, and sorts a failure into
 * closed, too large, blocked or failed. The hook and the last error share one mutex; an atomic
 * flag spares sends without a hook from taking it.
 */
#include "peer-net/PeerLinkDatagramPath.hpp"

#include <algorithm>
#include <limits>

#include "media-transport/TransportClock.hpp"

namespace halvern::peer_net {

using media_transport::PathError;
using media_transport::PathResult;
using peer_link::PeerLinkError;

PeerLinkDatagramPath::PeerLinkDatagramPath(std::shared_ptr<HalvernSession> session)
    : session_(std::move(session)),
      bufferBytes_(static_cast<int64_t>(std::min<size_t>(session_->context().datagramSendBuffer,
                                                         static_cast<size_t>(std::numeric_limits<int64_t>::max())))) {}

int64_t PeerLinkDatagramPath::maxDatagramSize() const { return session_->maxDatagramSize(); }

int64_t PeerLinkDatagramPath::sendBufferSpace() {
  const size_t space = session_->connection().datagramSendBufferSpace();
  return static_cast<int64_t>(std::min<size_t>(space, static_cast<size_t>(std::numeric_limits<int64_t>::max())));
}

// Derived from the free space: a buffer of 1,048,576 bytes with 1,000,000 free has 48,576 queued.
// The floor of zero covers a reported space larger than the configured buffer.
std::optional<int64_t> PeerLinkDatagramPath::queuedBytes() { return std::max<int64_t>(0, bufferBytes_ - sendBufferSpace()); }

PathResult PeerLinkDatagramPath::send(media_transport::Bytes datagram) {
  return send(media_transport::ByteView(datagram));
}

PathResult PeerLinkDatagramPath::send(media_transport::ByteView datagram) {
  if (hasHook_.load(std::memory_order_acquire)) {
    std::function<bool(media_transport::ByteView)> drop;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the hook runs outside the lock and may itself call setLossHook() or
      // lastError().
      drop = drop_;
    }
    // A dropped datagram is reported as sent, so the caller sees no error, just as with loss on
    // the network.
    if (drop && drop(datagram)) return {};
  }
  auto connection = session_->connection();
  auto sent = connection.sendDatagram(datagram);
  if (sent) return {};
  {
    std::lock_guard lock(mutex_);
    lastError_ = sent.error();
  }
  const auto& error = sent.error();
  PathError::Kind kind = PathError::Kind::failed;
  if (error.kind == PeerLinkError::Kind::connection || error.kind == PeerLinkError::Kind::closed) {
    kind = PathError::Kind::closed;
  } else if (error.kind == PeerLinkError::Kind::datagram) {
    // These failures share one error kind, so the message text tells them apart; a datagram error
    // with neither word stays failed.
    if (error.message.find("TooLarge") != std::string::npos) {
      kind = PathError::Kind::tooLarge;
    } else if (error.message.find("SendBufferFull") != std::string::npos) {
      kind = PathError::Kind::blocked;
    }
  }
  return std::unexpected(PathError{kind, std::string(peer_link::kindName(error.kind))});
}

std::optional<PeerLinkError> PeerLinkDatagramPath::lastError() const {
  // A later successful send does not clear this, so it is the latest failure and not the current
  // state.
  std::lock_guard lock(mutex_);
  return lastError_;
}

void PeerLinkDatagramPath::setLossHook(std::function<bool(media_transport::ByteView)> drop) {
  std::lock_guard lock(mutex_);
  drop_ = std::move(drop);
  // Stored after drop_ is set; the release pairs with the acquire load in send().
  hasHook_.store(static_cast<bool>(drop_), std::memory_order_release);
}

std::unique_ptr<media_transport::FrameSender> makeFrameSender(std::shared_ptr<HalvernSession> session,
                                                              std::optional<int64_t> fecGroupSize) {
  media_transport::RetransmitConfig retransmit;
  retransmit.maxAgeMicros = 500'000;
  retransmit.minIntervalMicros = 5'000;
  retransmit.maxResendsPerFragment = 5;
  retransmit.budgetFraction = 0.5;
  retransmit.budgetCapBytes = 1'048'576;
  retransmit.bufferBytes = 4'194'304;
  retransmit.duplicateAboveLoss = 0.02;
  return std::make_unique<media_transport::FrameSender>(std::make_shared<PeerLinkDatagramPath>(std::move(session)),
                                                        fecGroupSize, false, retransmit,
                                                        media_transport::clockMicros);
}

}  // namespace halvern::peer_net
