#pragma once

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
#include "peer-link/detail/ConnectionSettings.hpp"
#include "peer-link/detail/QuicConnection.hpp"
#include "peer-link/detail/TlsIdentity.hpp"
#include "peer-link/linux/RelayLink.hpp"
#include "peer-link/linux/Worker.hpp"

namespace halvern::peer_link::detail {

class ConnectionCore;

// Where a connection's packets really go. The QUIC library always sees one
// fixed path per connection; the route below it names the socket and remote
// address in use, so a path layer can change it without the library seeing
// a migration.
// A relayed route has no socket: its packets go through the endpoint's home
// relay to the peer's key, and the library sees fixed stand-in addresses.
struct Route {
  std::shared_ptr<base::UdpSocket> socket;
  base::SocketAddress remote;
  std::shared_ptr<RelayLink> relay;
  RelayKey relayPeer{};
  std::string relayUrl;

  [[nodiscard]] bool isRelay() const { return relay != nullptr; }
};

// What a connection needs from its endpoint. Called on the worker thread with
// the connection's lock held: the callee must NOT call back into the
// connection.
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

// The driver of one QuicConnection: its lock, its timer, its route, and the
// worker it runs on. The public operations may be called from any thread;
// they either read under mu_ or post their work to the worker, where every
// connection call happens. Every completion runs on the worker with mu_
// released, and may call back into the connection.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore>, private QuicConnection::Host {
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

  ~ConnectionCore() override;

  // For TLS credentials: checks each peer certificate against its connection.
  [[nodiscard]] static gnutls_certificate_verify_function* verifyCallback() {
    return QuicConnection::verifyCallback();
  }

  // Worker thread.
  // With writeAfter false the caller promises flushAfterReads() once the
  // packets at hand are read, so one burst of packets is answered with one
  // write (or none, while an ACK is held).
  void receivePacket(base::ByteView packet, bool writeAfter = true);
  void flushAfterReads();
  void flushNow();
  [[nodiscard]] bool routesTo(const base::UdpSocket& socket, const base::SocketAddress& remote) const {
    return route_.socket.get() == &socket && route_.remote == remote;
  }
  [[nodiscard]] bool routesToRelayPeer(const RelayKey& peer) const {
    return route_.isRelay() && route_.relayPeer == peer;
  }
  // The endpoint is going away: close with code 0, no more host calls.
  void closeForEndpoint();

  // Any thread.
  void whenEstablished(Completion<void> done);
  void close(uint64_t code, base::Bytes reason);
  void whenClosed(std::function<void(std::string)> done);
  [[nodiscard]] std::optional<std::string> closeReason() const;
  [[nodiscard]] bool isServer() const;
  [[nodiscard]] std::optional<PeerLinkEndpointId> remoteId() const;
  [[nodiscard]] base::Bytes alpn() const;

  void openStream(bool bidi, Completion<int64_t> done);
  void acceptStream(bool bidi, Completion<int64_t> done);
  void write(int64_t id, base::Bytes data, Completion<void> done);
  [[nodiscard]] PeerLinkResult<void> finish(int64_t id);
  [[nodiscard]] PeerLinkResult<void> resetStream(int64_t id, uint64_t code);
  [[nodiscard]] PeerLinkResult<void> setPriority(int64_t id, int32_t priority);
  [[nodiscard]] PeerLinkResult<int32_t> priority(int64_t id) const;
  void whenStopped(int64_t id, Completion<std::optional<uint64_t>> done);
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
  explicit ConnectionCore(Init& init);
  [[nodiscard]] static PeerLinkResult<std::shared_ptr<ConnectionCore>> make(Init init,
                                                                            const ngtcp2_pkt_hd* initial);

  // QuicConnection::Host (worker thread, mu_ held).
  void sendPackets(std::span<const base::ByteView> packets) override;
  void connectionIdIssued(base::ByteView cid) override;
  void connectionIdRetired(base::ByteView cid) override;
  void statelessResetToken(uint8_t* token, const ngtcp2_cid& cid) override;
  void handshakeEnded() override;
  void pathChanged() override;
  void finished() override;

  // Runs f(connection, now) on the worker under mu_, then writes, re-arms the
  // timer and runs the completions it queued.
  template <typename F>
  void onWorker(F f);
  // The same for work that changes nothing the library sends or times.
  template <typename F>
  void onWorkerQuiet(F f);
  void afterEventLocked();
  // Follows the connection's outputs: its deadline and its wish to write more.
  void afterOutputLocked();
  void runCompletions(std::unique_lock<std::mutex>& lock);
  void armTimerLocked();
  void cancelTimerLocked();
  void onTimer();
  [[nodiscard]] uint64_t nowMicros() const { return clock_->nowMicros(); }
  [[nodiscard]] std::vector<PeerLinkPathSnapshot> pathsLocked() const;

  mutable std::mutex mu_;
  std::shared_ptr<Worker> worker_;
  ConnectionHost* endpoint_;  // null once the endpoint let go
  const base::Clock* clock_;
  Route route_;
  std::unique_ptr<QuicConnection> quic_;
  boost::asio::steady_timer timer_;
  uint64_t armedAtMicros_ = kNoDeadline;  // when the timer fires
  bool flushPosted_ = false;
  bool runningCompletions_ = false;  // the worker is in runCompletions' loop
  size_t datagramReadsPosted_ = 0;   // reads on their way to the worker

  // A watch stopped while a report to it waits in the completions must not
  // hear it: the report checks the flag stop() clears.
  struct PathWatch {
    std::shared_ptr<PeerLinkPathChangeCallback> callback;
    std::atomic<bool> active{true};
  };
  std::map<uint64_t, std::shared_ptr<PathWatch>> pathWatchers_;
  uint64_t nextWatchId_ = 0;
};

template <typename F>
inline void ConnectionCore::onWorker(F f) {
  worker_->post([self = shared_from_this(), f = std::move(f)]() mutable {
    std::unique_lock lock(self->mu_);
    f(*self->quic_, self->nowMicros());
    self->afterEventLocked();
    self->runCompletions(lock);
  });
}

template <typename F>
inline void ConnectionCore::onWorkerQuiet(F f) {
  worker_->post([self = shared_from_this(), f = std::move(f)]() mutable {
    std::unique_lock lock(self->mu_);
    f(*self);
    self->runCompletions(lock);
  });
}

}  // namespace halvern::peer_link::detail
