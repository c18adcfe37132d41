#include "peer-link/detail/QuicConnection.hpp"

#include <algorithm>

namespace halvern::peer_link::detail {
namespace {

PeerLinkError streamError(std::string message) {
  return PeerLinkError{PeerLinkError::Kind::stream, std::move(message)};
}

bool isBidi(int64_t id) { return (id & 0x2) == 0; }

}  // namespace

StreamState* QuicConnection::findStream(int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

const StreamState* QuicConnection::findStream(int64_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

StreamState& QuicConnection::addStream(int64_t id, bool local) {
  StreamState& s = streams_[id];
  s.id = id;
  s.canSend = local || isBidi(id);
  s.canRecv = !local || isBidi(id);
  s.granted = settings_.streamReceiveWindow;
  if (s.canSend) scheduler_.add(id);
  return s;
}

void QuicConnection::updateReady(StreamState& s) {
  if (!s.canSend) return;
  bool ready = !s.sendOver && !s.flowBlocked &&
               (s.sentOffset < s.buffer.endOffset() || (s.finQueued && !s.finSent && s.writes.empty()));
  scheduler_.setReady(s.id, ready);
}

// Moves queued writes into the send buffer as far as it has room, and
// completes each write whose last byte went in.
void QuicConnection::pumpWrites(StreamState& s) {
  while (!s.writes.empty() && s.buffer.buffered() < settings_.streamSendBuffer) {
    auto& w = s.writes.front();
    size_t room = settings_.streamSendBuffer - s.buffer.buffered();
    w.taken += s.buffer.append(base::ByteView(w.data).subspan(w.taken), room);
    if (w.taken < w.data.size()) break;
    defer([done = std::move(w.done)] { done({}); });
    s.writes.pop_front();
  }
  updateReady(s);
}

// Gives the peer credit for what was read. An exact read larger than what
// the peer may send gets room for all of it and then some: the library sends
// a window update only once it adds at least half of the (self-tuning, up to
// four times the configured) window, so a smaller increment would never
// reach the peer while the read waits.
void QuicConnection::grantCredit(StreamState& s) {
  if (s.libraryClosed || s.finReceived || s.resetCode || s.readStopped) return;
  std::optional<uint64_t> need;
  if (!s.reads.empty() && s.reads.front().exact) need = s.reads.front().n - s.available();

  uint64_t window = settings_.streamReceiveWindow;
  uint64_t want = s.consumed + window;
  if (need && s.consumed + s.available() + *need > s.granted) {
    want = std::max({want, s.consumed + s.available() + *need, s.granted + 2 * window + 1});
  }
  if (want > s.granted) {
    ngtcp2_conn_extend_max_stream_offset(conn_.get(), s.id, want - s.granted);
    s.granted = want;
  }

  uint64_t connWindow = settings_.connectionReceiveWindow;
  uint64_t connWant = connConsumed_ + connWindow;
  if (need && connConsumed_ + s.available() + *need > connGranted_) {
    connWant = std::max({connWant, connConsumed_ + s.available() + *need,
                         connGranted_ + 2 * connWindow + 1});
  }
  if (connWant > connGranted_) {
    ngtcp2_conn_extend_max_offset(conn_.get(), connWant - connGranted_);
    connGranted_ = connWant;
  }
}

void QuicConnection::serviceReads(StreamState& s) {
  while (!s.reads.empty()) {
    auto& r = s.reads.front();
    size_t avail = s.available();
    std::optional<PeerLinkResult<std::optional<base::Bytes>>> result;
    size_t take = 0;
    if (r.exact ? avail >= r.n : avail > 0) {
      take = r.exact ? r.n : std::min(avail, r.n);
      auto begin = s.received.begin() + static_cast<ptrdiff_t>(s.readPos);
      result = std::optional<base::Bytes>(base::Bytes(begin, begin + static_cast<ptrdiff_t>(take)));
    } else if (s.resetCode) {
      result = std::unexpected(streamError("stream reset by peer (code " +
                                           std::to_string(*s.resetCode) + ")"));
    } else if (s.readStopped) {
      result = std::unexpected(streamError("stream stopped"));
    } else if (s.finReceived) {
      if (r.exact) {
        result = std::unexpected(streamError("stream ended after " + std::to_string(avail) +
                                             " of " + std::to_string(r.n) + " bytes"));
      } else {
        result = std::optional<base::Bytes>();
      }
    } else if (closeInfo_) {
      result = std::unexpected(closedError());
    } else {
      break;
    }
    s.readPos += take;
    s.consumed += take;
    connConsumed_ += take;
    if (s.readPos == s.received.size()) {
      s.received.clear();
      s.readPos = 0;
    } else if (s.readPos > (1 << 16) && s.readPos > s.received.size() / 2) {
      s.received.erase(s.received.begin(), s.received.begin() + static_cast<ptrdiff_t>(s.readPos));
      s.readPos = 0;
    }
    defer([done = std::move(r.done), result = std::move(*result)]() mutable {
      done(std::move(result));
    });
    s.reads.pop_front();
  }
  if (!closeInfo_) grantCredit(s);
}

void QuicConnection::failStream(StreamState& s, const PeerLinkError& error) {
  for (auto& w : s.writes) defer([done = std::move(w.done), error] { done(std::unexpected(error)); });
  s.writes.clear();
  for (auto& w : s.stoppedWaiters) {
    defer([done = std::move(w), error] { done(std::unexpected(error)); });
  }
  s.stoppedWaiters.clear();
  // Bytes that arrived before the failure stay readable.
  serviceReads(s);
  for (auto& r : s.reads) defer([done = std::move(r.done), error] { done(std::unexpected(error)); });
  s.reads.clear();
  s.sendOver = true;
  scheduler_.setReady(s.id, false);
}

void QuicConnection::maybeForget(StreamState& s) {
  bool sendIdle = !s.canSend || s.sendOver;
  bool recvIdle = !s.canRecv || ((s.finReceived || s.resetCode || s.readStopped) && s.available() == 0 &&
                                 s.reads.empty());
  if (s.libraryClosed && sendIdle && recvIdle && s.stoppedWaiters.empty()) {
    // Remember how the send side ended, for calls through handles that
    // outlive the stream; bounded, oldest forgotten first.
    forgotten_.remember(s.id, StreamEnd{s.stoppedByPeer, s.stopCode, s.resetCode});
    scheduler_.remove(s.id);
    streams_.erase(s.id);
  }
}

void QuicConnection::retryOpens() {
  for (bool bidi : {true, false}) {
    auto& waiting = bidi ? openBidi_ : openUni_;
    while (!waiting.empty()) {
      int64_t id = -1;
      int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr)
                    : ngtcp2_conn_open_uni_stream(conn_.get(), &id, nullptr);
      if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;
      auto done = std::move(waiting.front());
      waiting.pop_front();
      if (rv != 0) {
        PeerLinkError error = streamError(std::string("cannot open a stream: ") + ngtcp2_strerror(rv));
        defer([done = std::move(done), error] { done(std::unexpected(error)); });
        continue;
      }
      addStream(id, true);
      defer([done = std::move(done), id] { done(id); });
    }
  }
}

// Library callbacks (from inside the library calls of the connection).

int QuicConnection::onStreamOpen(int64_t id) {
  addStream(id, false);
  bool bidi = isBidi(id);
  auto& waiters = bidi ? acceptBidi_ : acceptUni_;
  if (!waiters.empty()) {
    auto done = std::move(waiters.front());
    waiters.pop_front();
    defer([done = std::move(done), id] { done(id); });
  } else {
    (bidi ? incomingBidi_ : incomingUni_).push_back(id);
  }
  return 0;
}

int QuicConnection::onStreamData(uint32_t flags, int64_t id, const uint8_t* data, size_t len) {
  StreamState* s = findStream(id);
  if (!s) return 0;
  if (!s->readStopped) {
    s->received.insert(s->received.end(), data, data + len);
  } else {
    // Nobody reads it: give the credit straight back.
    ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, len);
    ngtcp2_conn_extend_max_offset(conn_.get(), len);
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->finReceived = true;
  serviceReads(*s);
  return 0;
}

int QuicConnection::onStreamAcked(int64_t id, uint64_t offset, uint64_t len) {
  StreamState* s = findStream(id);
  if (!s) return 0;
  s->buffer.ack(offset, len);
  pumpWrites(*s);
  if (s->finSent && !s->sendOver && s->buffer.ackedOffset() == s->buffer.endOffset()) {
    s->sendOver = true;
    for (auto& w : s->stoppedWaiters) defer([w = std::move(w)] { w(std::optional<uint64_t>()); });
    s->stoppedWaiters.clear();
    updateReady(*s);
  }
  return 0;
}

// The peer stopped our send side (it sent STOP_SENDING, to which the library
// answers with RESET_STREAM); the library reports it only through failing
// writes and the stream's close, so this runs from there.
void QuicConnection::peerStoppedSending(StreamState& s, std::optional<uint64_t> code) {
  if (s.sendOver) return;
  s.stoppedByPeer = true;
  s.stopCode = code;
  s.sendOver = true;
  s.buffer.clear();
  std::string text = code ? "stopped by peer (code " + std::to_string(*code) + ")" : "stopped by peer";
  PeerLinkError error = streamError(text);
  for (auto& w : s.writes) defer([done = std::move(w.done), error] { done(std::unexpected(error)); });
  s.writes.clear();
  for (auto& w : s.stoppedWaiters) defer([w = std::move(w), code] { w(code); });
  s.stoppedWaiters.clear();
  updateReady(s);
}

// Streams whose send side waits on the peer (waiters, or bytes in flight)
// are asked whether the peer stopped them: the library answers a write on
// such a stream with STREAM_SHUT_WR before it builds anything, so an empty
// buffer is enough to ask. Only before our FIN: after it the library answers
// SHUT_WR anyway, and a stop then shows in the stream's close.
void QuicConnection::probeStopped() {
  for (auto& [id, s] : streams_) {
    if (!s.canSend || s.sendOver || s.libraryClosed || s.finSent) continue;
    if (s.stoppedWaiters.empty() && s.writes.empty() && s.buffer.buffered() == 0) continue;
    ngtcp2_ssize taken = -1;
    ngtcp2_ssize rv = ngtcp2_conn_writev_stream(conn_.get(), nullptr, nullptr, packet_.data(), 0,
                                                &taken, 0, id, nullptr, 0, nowNs());
    if (rv == NGTCP2_ERR_STREAM_SHUT_WR) peerStoppedSending(s, std::nullopt);
  }
}

int QuicConnection::onStreamReset(int64_t id, uint64_t code) {
  StreamState* s = findStream(id);
  if (!s) return 0;
  s->resetCode = code;
  serviceReads(*s);
  return 0;
}

int QuicConnection::onStreamClose(uint32_t flags, int64_t id, uint64_t code) {
  closedStreamLoss_ += ngtcp2_conn_get_stream_loss_count(conn_.get(), id);
  StreamState* s = findStream(id);
  bool remote = ngtcp2_conn_is_local_stream(conn_.get(), id) == 0;
  if (remote) {
    if (isBidi(id)) {
      ngtcp2_conn_extend_max_streams_bidi(conn_.get(), 1);
    } else {
      ngtcp2_conn_extend_max_streams_uni(conn_.get(), 1);
    }
  }
  if (!s) return 0;
  s->libraryClosed = true;
  if (s->canSend && !s->sendOver && (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) {
    peerStoppedSending(*s, code);
  } else if (s->canSend && !s->sendOver) {
    s->sendOver = true;
    PeerLinkError error = streamError("stream closed");
    for (auto& w : s->writes) defer([done = std::move(w.done), error] { done(std::unexpected(error)); });
    s->writes.clear();
    for (auto& w : s->stoppedWaiters) defer([w = std::move(w)] { w(std::optional<uint64_t>()); });
    s->stoppedWaiters.clear();
    updateReady(*s);
  }
  if (s->canRecv && !s->finReceived && !s->resetCode) s->readStopped = true;
  serviceReads(*s);
  maybeForget(*s);
  return 0;
}

int QuicConnection::onExtendStreamData(int64_t id) {
  if (StreamState* s = findStream(id)) {
    s->flowBlocked = false;
    updateReady(*s);
  }
  return 0;
}

}  // namespace halvern::peer_link::detail
