#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkConnectionStats.hpp"
#include "peer-link/PeerLinkEndpointId.hpp"
#include "peer-link/PeerLinkError.hpp"
#include "peer-link/detail/AckHold.hpp"
#include "peer-link/detail/CloseDescription.hpp"
#include "peer-link/detail/ConnectionSettings.hpp"
#include "peer-link/detail/DatagramInbox.hpp"
#include "peer-link/detail/DatagramSendQueue.hpp"
#include "peer-link/detail/ForgottenStreams.hpp"
#include "peer-link/detail/GnutlsHandles.hpp"
#include "peer-link/detail/Ngtcp2Handles.hpp"
#include "base/SocketAddress.hpp"
#include "peer-link/detail/StreamScheduler.hpp"
#include "peer-link/detail/StreamState.hpp"
#include "peer-link/detail/TlsIdentity.hpp"

namespace halvern::peer_link::detail {

// One QUIC connection over ngtcp2 and GnuTLS, without I/O: it takes packets
// and the time (µs) and gives packets to its host, a deadline, and the
// completions of the operations asked of it. It opens no socket, starts no
// timer and reads no clock, and it is not thread-safe: one caller at a time
// (the driver holds a lock; a test calls it from one thread).
//
// The library sees one fixed path per connection (Init::local, remote):
// whatever carries the packets below (a socket, a relay, a path layer)
// stays invisible to it, so QUIC migration never happens.
//
// The loop: feed each packet to receivePacket(), then flushAfterReads()
// once per run of packets; after any operation, flush(); at deadlineMicros(),
// handleTimeout(); when wantsWrite(), flush() again soon (after other work);
// then run takeCompletions() outside any lock, in order. Completions may call
// back into the connection (through the driver).
class QuicConnection {
 public:
  // The connection's surroundings. Every member is called from inside one of
  // the connection's calls; the callee must NOT call the connection's
  // operations from there (its const queries are fine).
  class Host {
   public:
    virtual ~Host() = default;
    // Packets to put on the wire in this order; the views live for the call.
    virtual void sendPackets(std::span<const base::ByteView> packets) = 0;
    // Packets for this connection will carry cid (ours, or the client's
    // first pick); and no longer.
    virtual void connectionIdIssued(base::ByteView cid) = 0;
    virtual void connectionIdRetired(base::ByteView cid) = 0;
    // The stateless reset token (16 bytes) to give out with cid.
    virtual void statelessResetToken(uint8_t* token, const ngtcp2_cid& cid) = 0;
    // Once: the handshake succeeded or failed.
    virtual void handshakeEnded() = 0;
    // The path's figures moved (its MTU), or the connection closed.
    virtual void pathChanged() = 0;
    // Once: no packet will be handled anymore; the connection ids were
    // retired before.
    virtual void finished() = 0;
  };

  struct Init {
    Host* host = nullptr;  // not owned; outlives the connection
    std::shared_ptr<TlsIdentity> tls;
    ConnectionSettings settings;
    base::SocketAddress local;   // the fixed path the library sees
    base::SocketAddress remote;
    std::vector<base::Bytes> alpns;  // client: the one asked for; server: all offered
    std::optional<PeerLinkEndpointId> expectedPeer;  // client: the id dialled
  };

  // The figures of the one path, while established.
  struct PathFigures {
    std::optional<double> rttMillis;  // absent before the first sample
    size_t mtu = 0;
    uint64_t udpTxDatagrams = 0;
    uint64_t udpTxBytes = 0;
    uint64_t udpRxDatagrams = 0;
    uint64_t udpRxBytes = 0;
  };

  // A client connection; its first flight goes out with the first flush().
  [[nodiscard]] static PeerLinkResult<std::unique_ptr<QuicConnection>> connect(Init init,
                                                                               uint64_t nowMicros);
  // A server connection for a client's first Initial (feed that packet next).
  [[nodiscard]] static PeerLinkResult<std::unique_ptr<QuicConnection>> accept(
      Init init, const ngtcp2_pkt_hd& initial, uint64_t nowMicros);

  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;
  ~QuicConnection();

  // For TLS credentials: checks each peer certificate against its connection.
  [[nodiscard]] static gnutls_certificate_verify_function* verifyCallback();

  // The loop (see above).
  void receivePacket(base::ByteView packet, uint64_t nowMicros);
  // flush(), unless all the write would carry is an ACK that may wait.
  void flushAfterReads(uint64_t nowMicros);
  void flush(uint64_t nowMicros);
  void handleTimeout(uint64_t nowMicros);
  // When handleTimeout() is due; kNoDeadline for none.
  [[nodiscard]] uint64_t deadlineMicros() const { return deadlineMicros_; }
  // The last write filled a whole burst: the library may have more.
  [[nodiscard]] bool wantsWrite() const { return wantsWrite_; }
  [[nodiscard]] std::vector<std::function<void()>> takeCompletions();
  [[nodiscard]] bool hasCompletions() const { return !completions_.empty(); }
  // Queues f to run with the completions, in order.
  void defer(std::function<void()> f) { completions_.push_back(std::move(f)); }

  // The endpoint is going away: close with code 0 and stop, without telling
  // the host of the end (it forgets the connection itself).
  void closeForEndpoint(uint64_t nowMicros);
  void close(uint64_t code, base::ByteView reason, uint64_t nowMicros);

  void whenEstablished(Completion<void> done);
  void whenClosed(std::function<void(std::string)> done);
  [[nodiscard]] bool isEstablished() const { return phase_ == Phase::established; }
  [[nodiscard]] bool isFinished() const { return phase_ == Phase::finished; }
  [[nodiscard]] bool isClosed() const { return closeInfo_.has_value(); }
  [[nodiscard]] std::optional<std::string> closeReason() const;
  [[nodiscard]] bool isServer() const { return server_; }
  [[nodiscard]] const std::optional<PeerLinkEndpointId>& remoteId() const { return remoteId_; }
  [[nodiscard]] const base::Bytes& alpn() const { return alpn_; }

  // Streams (QuicConnectionStreams.cpp, QuicConnectionStreamOps.cpp).
  void openStream(bool bidi, Completion<int64_t> done);
  void acceptStream(bool bidi, Completion<int64_t> done);
  void write(int64_t id, base::Bytes data, Completion<void> done);
  // finish, reset and stop are checked at once (check*) and applied after
  // the operations asked before them (the apply calls).
  [[nodiscard]] PeerLinkResult<void> checkFinish(int64_t id);
  void applyFinish(int64_t id);
  [[nodiscard]] PeerLinkResult<void> checkReset(int64_t id) const;
  void applyReset(int64_t id, uint64_t code);
  [[nodiscard]] PeerLinkResult<void> checkStopReading(int64_t id) const;
  void applyStopReading(int64_t id, uint64_t code);
  [[nodiscard]] PeerLinkResult<void> setPriority(int64_t id, int32_t priority);
  [[nodiscard]] PeerLinkResult<int32_t> priority(int64_t id) const;
  // Completes when the send side is over: everything acknowledged after a
  // finish (no value), or the peer stopped it (its code), or it was reset.
  void whenStopped(int64_t id, Completion<std::optional<uint64_t>> done);
  // exact: exactly n bytes or a failure; otherwise 1..n bytes, or no value at
  // the end of the stream.
  void read(int64_t id, size_t n, bool exact, Completion<std::optional<base::Bytes>> done);

  // Datagrams (QuicConnectionDatagrams.cpp). sendDatagram only queues; the
  // next flush() sends.
  [[nodiscard]] PeerLinkResult<void> sendDatagram(base::Bytes datagram);
  void readDatagram(Completion<base::Bytes> done);
  // Whether readDatagram() would complete at once with a datagram.
  [[nodiscard]] bool datagramWaiting() const { return inbox_.hasDatagram(); }
  [[nodiscard]] std::optional<size_t> maxDatagramSize() const;
  [[nodiscard]] size_t datagramSendBufferSpace() const;

  [[nodiscard]] std::optional<double> rttMillis() const;
  [[nodiscard]] std::optional<PathFigures> pathFigures() const;
  [[nodiscard]] PeerLinkConnectionStats stats() const;

 private:
  friend struct Callbacks;
  enum class Phase { handshaking, established, closing, draining, finished };

  QuicConnection(Init init, bool server);
  [[nodiscard]] PeerLinkResult<void> setUp(const ngtcp2_pkt_hd* initial, uint64_t nowMicros);
  [[nodiscard]] bool live() const { return phase_ == Phase::handshaking || phase_ == Phase::established; }
  [[nodiscard]] uint64_t nowNs() const { return nowMicros_ * 1000; }
  [[nodiscard]] PeerLinkError closedError() const;
  void issueId(const ngtcp2_cid& cid);

  // Events and the close (QuicConnectionClose.cpp).
  void handleLibraryError(int rv);
  void closeLocked(const ngtcp2_connection_close_error& ccerr, CloseInfo info);
  void markClosed(CloseInfo info, Phase next);
  void finishNow();
  [[nodiscard]] uint64_t microsFromPto() const;
  [[nodiscard]] bool established();
  bool verifyPeer(gnutls_session_t session);
  void updateDeadline();

  // Writing (QuicConnectionWrite.cpp).
  void writePackets();
  void updatePacing();
  void sendPacket(base::ByteView packet);
  [[nodiscard]] size_t packetRoom() const;
  [[nodiscard]] bool writeDatagram(uint8_t* out, ngtcp2_ssize& nwrite, bool& more);
  [[nodiscard]] bool writeStream(uint8_t* out, int64_t id, ngtcp2_ssize& nwrite, bool& more);
  [[nodiscard]] bool writePlain(uint8_t* out, ngtcp2_ssize& nwrite);
  // Packets of one burst are built side by side and handed over at once.
  static constexpr size_t kMaxBurst = 64;
  static constexpr size_t kPacketSlot = 1500;
  [[nodiscard]] uint8_t* slot(size_t i) { return packet_.data() + i * kPacketSlot; }

  // Streams (QuicConnectionStreams.cpp).
  StreamState* findStream(int64_t id);
  const StreamState* findStream(int64_t id) const;
  StreamState& addStream(int64_t id, bool local);
  void updateReady(StreamState& s);
  void pumpWrites(StreamState& s);
  void serviceReads(StreamState& s);
  void grantCredit(StreamState& s);
  void failStream(StreamState& s, const PeerLinkError& error);
  void maybeForget(StreamState& s);
  void retryOpens();
  int onStreamData(uint32_t flags, int64_t id, const uint8_t* data, size_t len);
  int onStreamAcked(int64_t id, uint64_t offset, uint64_t len);
  int onStreamOpen(int64_t id);
  int onStreamClose(uint32_t flags, int64_t id, uint64_t code);
  int onStreamReset(int64_t id, uint64_t code);
  void peerStoppedSending(StreamState& s, std::optional<uint64_t> code);
  void probeStopped();
  int onExtendStreamData(int64_t id);
  int onDatagram(const uint8_t* data, size_t len);

  Host* host_;
  std::shared_ptr<TlsIdentity> tls_;
  ConnectionSettings settings_;
  std::vector<base::Bytes> alpns_;
  std::optional<PeerLinkEndpointId> expectedPeer_;
  const bool server_;
  uint64_t nowMicros_ = 0;  // the time of the call in progress

  struct PathStorage {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    ngtcp2_path path{};
  } path_;
  ngtcp2_crypto_conn_ref connRef_{};
  GnutlsSession session_;
  Ngtcp2Conn conn_;
  std::vector<uint8_t> packet_;

  Phase phase_ = Phase::handshaking;
  bool handshakeReported_ = false;
  bool finishReported_ = false;
  bool everEstablished_ = false;
  bool resetSeen_ = false;
  bool wantsWrite_ = false;
  std::string verifyFailure_;
  std::optional<PeerLinkEndpointId> remoteId_;
  base::Bytes alpn_;
  std::optional<CloseInfo> closeInfo_;
  std::string closeText_;
  base::Bytes closePacket_;
  int closeResends_ = 0;
  uint64_t finishAtMicros_ = 0;
  uint64_t deadlineMicros_ = kNoDeadline;
  std::vector<std::string> cids_;  // issued to the host

  std::vector<Completion<void>> establishedWaiters_;
  std::vector<std::function<void(std::string)>> closedWaiters_;
  std::vector<std::function<void()>> completions_;

  std::unordered_map<int64_t, StreamState> streams_;
  StreamScheduler scheduler_;
  std::deque<int64_t> incomingBidi_, incomingUni_;
  std::deque<Completion<int64_t>> acceptBidi_, acceptUni_;
  std::deque<Completion<int64_t>> openBidi_, openUni_;
  ForgottenStreams forgotten_;
  uint64_t connConsumed_ = 0;
  uint64_t connGranted_ = 0;

  DatagramSendQueue datagramsOut_;
  DatagramInbox inbox_;
  uint64_t datagramId_ = 0;
  AckHold ackHold_;

  size_t notifiedMtu_ = 0;
  PeerLinkConnectionStats stats_;
  uint64_t closedStreamLoss_ = 0;
};

}  // namespace halvern::peer_link::detail
