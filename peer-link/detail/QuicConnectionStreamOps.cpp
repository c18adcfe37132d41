// The stream operations the application asks for; the stream bookkeeping
// they share with the library's callbacks is in QuicConnectionStreams.cpp.

#include "peer-link/detail/QuicConnection.hpp"

namespace halvern::peer_link::detail {
namespace {

PeerLinkError streamError(std::string message) {
  return PeerLinkError{PeerLinkError::Kind::stream, std::move(message)};
}

PeerLinkError noStream(int64_t id) { return streamError("no stream " + std::to_string(id)); }

// The code is missing when probeStopped found the stop: the library's failing write tells that the
// peer stopped the stream, but not with which code.
PeerLinkError stoppedByPeer(std::optional<uint64_t> code) {
  return streamError(code ? "stopped by peer (code " + std::to_string(*code) + ")"
                          : std::string("stopped by peer"));
}

}  // namespace

void QuicConnection::openStream(bool bidi, Completion<int64_t> done) {
  if (closeInfo_ || phase_ != Phase::established) {
    PeerLinkError error = closeInfo_ ? closedError()
                                     : PeerLinkError{PeerLinkError::Kind::connection,
                                                     "the connection is not established"};
    defer([done = std::move(done), error] { done(std::unexpected(error)); });
    return;
  }
  auto& waiting = bidi ? openBidi_ : openUni_;
  if (waiting.size() >= settings_.maxPendingStreamOpens) {
    defer([done = std::move(done)] {
      done(peerLinkFailure(PeerLinkError::Kind::limit, "too many streams waiting to open"));
    });
    return;
  }
  // The request goes through the queue so it cannot overtake earlier ones; retryOpens opens it
  // right away unless the library reports that the stream limit is reached.
  waiting.push_back(std::move(done));
  retryOpens();
}

void QuicConnection::acceptStream(bool bidi, Completion<int64_t> done) {
  auto& incoming = bidi ? incomingBidi_ : incomingUni_;
  // Streams the peer opened before the close are still handed out after it; the close only fails
  // requests that find none.
  if (!incoming.empty()) {
    int64_t id = incoming.front();
    incoming.pop_front();
    defer([done = std::move(done), id] { done(id); });
  } else if (closeInfo_) {
    defer([done = std::move(done), error = closedError()] { done(std::unexpected(error)); });
  } else {
    (bidi ? acceptBidi_ : acceptUni_).push_back(std::move(done));
  }
}

// The write succeeds once its last byte is in the send buffer, not when the peer has it: with a
// 100-byte buffer holding 70, a 50-byte write puts in 30, and the other 20 wait until
// onStreamAcked makes room.
void QuicConnection::write(int64_t id, base::Bytes data, Completion<void> done) {
  StreamState* s = findStream(id);
  std::optional<PeerLinkError> error;
  if (closeInfo_) {
    error = closedError();
  } else if (const StreamEnd* end = s ? nullptr : forgotten_.find(id)) {
    error = end->stoppedByPeer ? stoppedByPeer(end->stopCode) : streamError("stream already finished");
  } else if (!s || !s->canSend) {
    error = noStream(id);
  } else if (s->stoppedByPeer) {
    // Tested before sendOver, which peerStoppedSending sets as well; the other way round the
    // caller would lose the stop code.
    error = stoppedByPeer(s->stopCode);
  } else if (s->sendOver || s->finQueued) {
    error = streamError("stream already finished");
  }
  if (error) {
    defer([done = std::move(done), e = *error] { done(std::unexpected(e)); });
    return;
  }
  s->writes.push_back(StreamState::PendingWrite{std::move(data), 0, std::move(done)});
  pumpWrites(*s);
}

// Validates and marks, while applyFinish queues the FIN. Between the two, write() still accepts
// data because it tests finQueued, not finRequested.
PeerLinkResult<void> QuicConnection::checkFinish(int64_t id) {
  StreamState* s = findStream(id);
  if (closeInfo_) return std::unexpected(closedError());
  if (!s) {
    if (forgotten_.find(id)) return std::unexpected(streamError("stream already finished"));
    return std::unexpected(noStream(id));
  }
  if (!s->canSend) return std::unexpected(noStream(id));
  if (s->sendOver || s->finRequested) return std::unexpected(streamError("stream already finished"));
  // Marked now so a second call fails at once; applied after the writes
  // queued before it.
  s->finRequested = true;
  return {};
}

void QuicConnection::applyFinish(int64_t id) {
  if (StreamState* s = findStream(id)) {
    // The FIN does not overtake data: updateReady counts it only once no writes are left.
    s->finQueued = true;
    updateReady(*s);
  }
}

// Does not look at sendOver, so resetting a finished but still known stream succeeds and
// applyReset then does nothing.
PeerLinkResult<void> QuicConnection::checkReset(int64_t id) const {
  const StreamState* s = findStream(id);
  if (closeInfo_) return std::unexpected(closedError());
  if (!s || !s->canSend) return std::unexpected(noStream(id));
  return {};
}

void QuicConnection::applyReset(int64_t id, uint64_t code) {
  StreamState* s = findStream(id);
  if (!s || s->sendOver || closeInfo_) return;
  ngtcp2_conn_shutdown_stream_write(conn_.get(), id, code);
  s->sendOver = true;
  s->buffer.clear();
  failStream(*s, streamError("stream reset"));
  // May erase the stream, so s must not be used after this.
  maybeForget(*s);
}

PeerLinkResult<void> QuicConnection::setPriority(int64_t id, int32_t priority) {
  if (closeInfo_) return std::unexpected(closedError());
  // addStream registers only streams with a send side, so a receive-only stream is answered as
  // unknown.
  if (!scheduler_.setPriority(id, priority)) return std::unexpected(noStream(id));
  return {};
}

PeerLinkResult<int32_t> QuicConnection::priority(int64_t id) const {
  auto p = scheduler_.priority(id);
  if (!p) return std::unexpected(noStream(id));
  return *p;
}

// An empty code has several meanings: all data was acknowledged, the stream was reset locally, or
// the peer stopped it and no code was seen.
void QuicConnection::whenStopped(int64_t id, Completion<std::optional<uint64_t>> done) {
  StreamState* s = findStream(id);
  const StreamEnd* end = s ? nullptr : forgotten_.find(id);
  if (s && s->sendOver) {
    defer([done = std::move(done), code = s->stopCode] { done(code); });
  } else if (end) {
    defer([done = std::move(done), code = end->stopCode] { done(code); });
  } else if (!s || closeInfo_) {
    PeerLinkError error = closeInfo_ ? closedError() : noStream(id);
    defer([done = std::move(done), error] { done(std::unexpected(error)); });
  } else {
    s->stoppedWaiters.push_back(std::move(done));
  }
}

// An exact read waits for all n bytes; otherwise whatever is there, up to n, completes it, and an
// empty optional marks a clean end. With 5 bytes buffered and n = 8, the plain read gets 5 and the
// exact one waits for 3 more.
void QuicConnection::read(int64_t id, size_t n, bool exact, Completion<std::optional<base::Bytes>> done) {
  StreamState* s = findStream(id);
  if (const StreamEnd* end = s ? nullptr : forgotten_.find(id)) {
    // Everything that arrived was read before the stream was forgotten.
    std::optional<uint64_t> reset = end->resetCode;
    defer([done = std::move(done), exact, reset] {
      if (reset) {
        return done(std::unexpected(
            streamError("stream reset by peer (code " + std::to_string(*reset) + ")")));
      }
      if (exact) return done(std::unexpected(streamError("stream ended")));
      done(std::optional<base::Bytes>());
    });
    return;
  }
  if (!s || !s->canRecv) {
    defer([done = std::move(done), id] { done(std::unexpected(noStream(id))); });
    return;
  }
  // Queued behind earlier reads so bytes are given out in order. closeInfo_ is not tested here
  // because serviceReads first serves what is buffered and only then fails the rest.
  s->reads.push_back(StreamState::PendingRead{n, exact, std::move(done)});
  serviceReads(*s);
  maybeForget(*s);
}

PeerLinkResult<void> QuicConnection::checkStopReading(int64_t id) const {
  const StreamState* s = findStream(id);
  if (!s || !s->canRecv) return std::unexpected(noStream(id));
  return {};
}

void QuicConnection::applyStopReading(int64_t id, uint64_t code) {
  StreamState* s = findStream(id);
  if (!s || s->readStopped) return;
  // Set before serviceReads, which then fails the waiting reads. It also makes onStreamData return
  // the credit for bytes that still arrive instead of storing them.
  s->readStopped = true;
  s->received.clear();
  s->readPos = 0;
  if (!s->libraryClosed && !closeInfo_) ngtcp2_conn_shutdown_stream_read(conn_.get(), id, code);
  serviceReads(*s);
  maybeForget(*s);
}

}  // namespace halvern::peer_link::detail
