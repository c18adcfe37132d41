#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Clock.hpp"
#include "base/SocketAddress.hpp"
#include "base/linux/UdpSocket.hpp"
#include "peer-link/PeerLinkConnectionStats.hpp"
#include "peer-link/PeerLinkEndpointId.hpp"
#include "peer-link/PeerLinkError.hpp"
#include "peer-link/PeerLinkPathChangeCallback.hpp"
#include "peer-link/PeerLinkPathSnapshot.hpp"
#include "peer-link/PeerLinkWatchHandle.hpp"
#include "peer-link/detail/CloseDescription.hpp"
#include "peer-link/detail/DatagramSendQueue.hpp"
#include "peer-link/detail/GnutlsHandles.hpp"
#include "peer-link/detail/Ngtcp2Handles.hpp"
#include "peer-link/detail/StreamScheduler.hpp"
#include "peer-link/detail/StreamState.hpp"
#include "peer-link/detail/TlsIdentity.hpp"
#include "peer-link/linux/Worker.hpp"

namespace halvern::peer_link::detail {

using UdpEndpoint = base::SocketAddress;
using base::formatSocketAddress;
using base::parseSocketAddress;
using base::UdpSocket;

class ConnectionCore;

// Length of the connection ids we issue; the endpoint routes short-header
// packets by it.
inline constexpr size_t kConnectionIdLength = 16;

template <typename T>
using Completion = std::function<void(PeerLinkResult<T>)>;

// Where a connection's packets really go. The QUIC library always sees one
// fixed path per connection; the route below it names the socket and remote
// address in use, so a path layer can change it without the library seeing
// a migration.
struct Route {
  std::shared_ptr<UdpSocket> socket;
  UdpEndpoint remote;
};

// Per-connection limits and timeouts, fixed by the endpoint.
struct ConnectionSettings {
  uint64_t maxIdleMicros = 30'000'000;
  uint64_t keepAliveMicros = 0;  // 0: none
  uint64_t handshakeTimeoutMicros = 10'000'000;
  uint64_t maxStreamsBidi = 100;
  uint64_t maxStreamsUni = 100;
  uint64_t streamReceiveWindow = 1 << 20;
  uint64_t connectionReceiveWindow = 4 << 20;
  size_t streamSendBuffer = 1 << 20;
  size_t datagramSendBuffer = 1 << 20;
  size_t datagramReceiveBuffer = 1 << 20;
  uint64_t maxDatagramFrameSize = 65535;
  size_t maxPendingStreamOpens = 64;
  bool presentCertificate = true;
};

// What a connection needs from its endpoint; called on the worker thread
// with the connection's lock held.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual void registerConnectionId(base::ByteView cid, const std::shared_ptr<ConnectionCore>& conn) = 0;
  virtual void retireConnectionId(base::ByteView cid) = 0;
  virtual void statelessResetToken(uint8_t* token, const ngtcp2_cid& cid) = 0;
  // Once per connection: its handshake succeeded or failed.
  virtual void handshakeEnded(const ConnectionCore& conn) = 0;
  // The connection's state may be freed: no packet will be handled anymore.
  virtual void connectionFinished(const std::shared_ptr<ConnectionCore>& conn) = 0;
};

// One QUIC connection over ngtcp2 and GnuTLS. All library calls happen on
// the worker thread under mu_; the public operations may be called from any
// thread and either read under mu_ or post their work to the worker. Every
// completion runs on the worker thread with mu_ released.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  struct Init {
    std::shared_ptr<Worker> worker;
    ConnectionHost* host = nullptr;  // the endpoint; outlives the connection's packets
    const base::Clock* clock = nullptr;
    std::shared_ptr<TlsIdentity> tls;
    ConnectionSettings settings;
    Route route;
    std::vector<base::Bytes> alpns;  // client: the one asked for; server: all offered
    std::optional<PeerLinkEndpointId> expectedPeer;  // client: the id dialled
  };

  // Worker thread. A client connection, ready to send its first flight.
  [[nodiscard]] static PeerLinkResult<std::shared_ptr<ConnectionCore>> connect(Init init);
  // Worker thread. A server connection for a client's first Initial.
  [[nodiscard]] static PeerLinkResult<std::shared_ptr<ConnectionCore>> accept(
      Init init, const ngtcp2_pkt_hd& initial);

  ~ConnectionCore();

  // For TLS credentials: checks each peer certificate against its connection.
  [[nodiscard]] static gnutls_certificate_verify_function* verifyCallback();

  // Worker thread.
  // With writeAfter false the caller promises flushAfterReads() once the
  // packets at hand are read, so one burst of packets is answered with one
  // write (or none, while an ACK is held).
  void receivePacket(base::ByteView packet, bool writeAfter = true);
  void flushAfterReads();
  void flushNow();
  [[nodiscard]] bool routesTo(const UdpSocket& socket, const UdpEndpoint& remote) const {
    return route_.socket.get() == &socket && route_.remote == remote;
  }
  // The endpoint is going away: close with code 0, no more host calls.
  void closeForEndpoint();

  // Any thread.
  void whenEstablished(Completion<void> done);
  void close(uint64_t code, base::Bytes reason);
  void whenClosed(std::function<void(std::string)> done);
  [[nodiscard]] std::optional<std::string> closeReason() const;
  [[nodiscard]] bool isServer() const { return server_; }
  [[nodiscard]] std::optional<PeerLinkEndpointId> remoteId() const;
  [[nodiscard]] base::Bytes alpn() const;

  void openStream(bool bidi, Completion<int64_t> done);
  void acceptStream(bool bidi, Completion<int64_t> done);
  void write(int64_t id, base::Bytes data, Completion<void> done);
  [[nodiscard]] PeerLinkResult<void> finish(int64_t id);
  [[nodiscard]] PeerLinkResult<void> resetStream(int64_t id, uint64_t code);
  [[nodiscard]] PeerLinkResult<void> setPriority(int64_t id, int32_t priority);
  [[nodiscard]] PeerLinkResult<int32_t> priority(int64_t id) const;
  // Completes when the send side is over: everything acknowledged after a
  // finish (no value), or the peer stopped it (its code), or it was reset.
  void whenStopped(int64_t id, Completion<std::optional<uint64_t>> done);
  // exact: exactly n bytes or a failure; otherwise 1..n bytes, or no value at
  // the end of the stream.
  void read(int64_t id, size_t n, bool exact, Completion<std::optional<base::Bytes>> done);
  [[nodiscard]] PeerLinkResult<void> stopReading(int64_t id, uint64_t code);

  [[nodiscard]] PeerLinkResult<void> sendDatagram(base::Bytes datagram);
  void readDatagram(Completion<base::Bytes> done);
  [[nodiscard]] std::optional<size_t> maxDatagramSize() const;
  [[nodiscard]] size_t datagramSendBufferSpace() const;

  [[nodiscard]] std::optional<double> rttMillis() const;
  [[nodiscard]] std::vector<PeerLinkPathSnapshot> paths() const;
  [[nodiscard]] PeerLinkConnectionStats stats() const;
  [[nodiscard]] PeerLinkWatchHandle watchPaths(std::shared_ptr<PeerLinkPathChangeCallback> callback);

 private:
  friend struct Callbacks;
  enum class Phase { handshaking, established, closing, draining, finished };

  explicit ConnectionCore(Init init, bool server);
  [[nodiscard]] PeerLinkResult<void> setUp(const ngtcp2_pkt_hd* initial);

  // Runs f on the worker under mu_, then writes, re-arms the timer and runs
  // the completions it queued.
  template <typename F>
  void onWorker(F f);
  // The same for work that changes nothing the library sends or times.
  template <typename F>
  void onWorkerQuiet(F f);
  void afterEventLocked();
  void runDeferred(std::unique_lock<std::mutex>& lock);
  void defer(std::function<void()> f) { deferred_.push_back(std::move(f)); }

  [[nodiscard]] uint64_t nowNs() const { return clock_->nowMicros() * 1000; }
  [[nodiscard]] PeerLinkError closedError() const;
  [[nodiscard]] std::optional<size_t> maxDatagramSizeLocked() const;
  [[nodiscard]] std::vector<PeerLinkPathSnapshot> pathsLocked() const;

  // Events (ConnectionCore.cpp).
  void handleLibraryError(int rv);
  void closeLocked(const ngtcp2_connection_close_error& ccerr, CloseInfo info);
  void markClosed(CloseInfo info, Phase next);
  void finishLocked();
  [[nodiscard]] bool established();
  void onTimer();
  void armTimerLocked();
  bool verifyPeer(gnutls_session_t session);
  void notifyPaths(std::vector<PeerLinkPathSnapshot> paths);

  // Writing (ConnectionWrite.cpp).
  void writeLocked();
  void updatePacing();
  void sendPacket(base::ByteView packet);
  [[nodiscard]] size_t packetRoom() const;
  [[nodiscard]] bool writeDatagram(uint8_t* out, ngtcp2_ssize& nwrite, bool& more);
  [[nodiscard]] bool writeStream(uint8_t* out, int64_t id, ngtcp2_ssize& nwrite, bool& more);
  [[nodiscard]] bool writePlain(uint8_t* out, ngtcp2_ssize& nwrite);
  // Packets of one burst are built side by side and sent with one call.
  static constexpr size_t kMaxBurst = 64;
  static constexpr size_t kPacketSlot = 1500;
  [[nodiscard]] uint8_t* slot(size_t i) { return packet_.data() + i * kPacketSlot; }

  // Streams (ConnectionStreams.cpp).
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
  void probeStoppedLocked();
  int onExtendStreamData(int64_t id);
  int onDatagram(const uint8_t* data, size_t len);

  mutable std::mutex mu_;
  std::shared_ptr<Worker> worker_;
  ConnectionHost* host_;  // null once the endpoint let go
  const base::Clock* clock_;
  std::shared_ptr<TlsIdentity> tls_;
  ConnectionSettings settings_;
  Route route_;
  std::vector<base::Bytes> alpns_;
  std::optional<PeerLinkEndpointId> expectedPeer_;
  const bool server_;

  struct PathStorage {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    ngtcp2_path path{};
  } path_;
  ngtcp2_crypto_conn_ref connRef_{};
  GnutlsSession session_;
  Ngtcp2Conn conn_;
  boost::asio::steady_timer timer_;
  std::vector<uint8_t> packet_;

  Phase phase_ = Phase::handshaking;
  bool handshakeReported_ = false;
  bool everEstablished_ = false;
  bool flushPosted_ = false;
  bool resetSeen_ = false;
  std::string verifyFailure_;
  std::optional<PeerLinkEndpointId> remoteId_;
  base::Bytes alpn_;
  std::optional<CloseInfo> closeInfo_;
  std::string closeText_;
  base::Bytes closePacket_;
  int closeResends_ = 0;
  uint64_t finishAtNs_ = 0;
  uint64_t armedAtNs_ = UINT64_MAX;  // when the timer fires; UINT64_MAX: not armed
  std::vector<std::string> cids_;  // registered with the host

  std::vector<Completion<void>> establishedWaiters_;
  std::vector<std::function<void(std::string)>> closedWaiters_;
  std::vector<std::function<void()>> deferred_;
  bool runningDeferred_ = false;  // the worker is in runDeferred's loop

  std::unordered_map<int64_t, StreamState> streams_;
  StreamScheduler scheduler_;
  std::deque<int64_t> incomingBidi_, incomingUni_;
  std::deque<Completion<int64_t>> acceptBidi_, acceptUni_;
  std::deque<Completion<int64_t>> openBidi_, openUni_;
  static constexpr size_t kMaxForgotten = 4096;
  // How a forgotten stream ended, for calls through handles that outlive it.
  struct StreamEnd {
    bool stoppedByPeer = false;
    std::optional<uint64_t> stopCode;   // the peer's STOP_SENDING code, when known
    std::optional<uint64_t> resetCode;  // the peer's RESET_STREAM code
  };
  std::unordered_map<int64_t, StreamEnd> forgotten_;
  std::deque<int64_t> forgottenOrder_;
  uint64_t connConsumed_ = 0;
  uint64_t connGranted_ = 0;

  DatagramSendQueue datagramsOut_;

  // Acknowledgements held back after reads (see holdAckLocked).
  [[nodiscard]] bool holdAckLocked();
  uint64_t ackHoldUntilNs_ = 0;  // 0: nothing held
  size_t packetsSinceWrite_ = 0;
  bool datagramsSinceWrite_ = false;
  bool ackNowSinceWrite_ = false;  // stream frames or a loss: no holding
  std::deque<base::Bytes> datagramsIn_;
  size_t datagramsInBytes_ = 0;
  std::deque<Completion<base::Bytes>> datagramReaders_;
  size_t datagramReadsPosted_ = 0;  // reads on their way to the worker
  uint64_t datagramId_ = 0;

  std::map<uint64_t, std::shared_ptr<PeerLinkPathChangeCallback>> pathWatchers_;
  uint64_t nextWatchId_ = 0;
  size_t notifiedMtu_ = 0;

  PeerLinkConnectionStats stats_;
  uint64_t closedStreamLoss_ = 0;
};

template <typename F>
inline void ConnectionCore::onWorker(F f) {
  worker_->post([self = shared_from_this(), f = std::move(f)]() mutable {
    std::unique_lock lock(self->mu_);
    f(*self);
    self->afterEventLocked();
    self->runDeferred(lock);
  });
}

template <typename F>
inline void ConnectionCore::onWorkerQuiet(F f) {
  worker_->post([self = shared_from_this(), f = std::move(f)]() mutable {
    std::unique_lock lock(self->mu_);
    f(*self);
    self->runDeferred(lock);
  });
}

}  // namespace halvern::peer_link::detail
