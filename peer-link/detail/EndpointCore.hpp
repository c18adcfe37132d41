/*
 * Declares the endpoint object that sits between UDP sockets or a relay link and the connections
 * sharing them. Packets come in through onPacket() or onRelayPacket(), and byCid_ ties a
 * connection id to its connection. Attempts not yet taken are held in incoming_ until
 * acceptIncoming() or dropIncoming() names their number. Connections report back through the
 * ConnectionHost overrides, which is how ids enter and leave the table. State is split in two: the
 * worker-thread members carry no lock, while the group declared after mu_ needs it.
 */
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Clock.hpp"
#include "base/linux/UdpSocket.hpp"
#include "peer-link/PeerLinkAddrChangeCallback.hpp"
#include "peer-link/PeerLinkEndpoint.hpp"
#include "peer-link/detail/ConnectionCore.hpp"
#include "peer-link/detail/TlsIdentity.hpp"
#include "peer-link/linux/Worker.hpp"

namespace halvern::peer_link::detail {

// The state behind a PeerLinkEndpoint: sockets, the connection-id table that
// routes packets, connection attempts waiting to be accepted, and the
// bounds. Lives on the worker thread; the few members read from other
// threads (identity, addresses, stats) are fixed at bind or guarded by mu_.
class EndpointCore final : public ConnectionHost, public std::enable_shared_from_this<EndpointCore> {
 public:
  // The constructor is private, so callers can obtain an endpoint just through here, already owned
  // by a shared_ptr. shared_from_this() depends on that ownership.
  [[nodiscard]] static PeerLinkResult<std::shared_ptr<EndpointCore>> bind(PeerLinkEndpoint::Options options);
  ~EndpointCore() override;

  // Any thread.
  [[nodiscard]] const PeerLinkSecretKey& secretKey() const { return key_; }
  // Returned by value, unlike secretKey() and relayMode(): the addresses can change under mu_, so
  // a reference would outlive the lock that guards it.
  [[nodiscard]] PeerLinkEndpointAddr addr() const;
  [[nodiscard]] std::vector<std::string> boundSockets() const;
  [[nodiscard]] const PeerLinkRelayMode& relayMode() const { return relayMode_; }
  [[nodiscard]] PeerLinkEndpoint::Stats stats() const;
  void online(std::function<void()> done);
  [[nodiscard]] PeerLinkWatchHandle watchAddr(std::shared_ptr<PeerLinkAddrChangeCallback> callback);
  void accept(std::function<void(std::optional<PeerLinkIncoming>)> done);
  void connect(const PeerLinkEndpointAddr& address, base::Bytes alpn,
               Completion<std::shared_ptr<ConnectionCore>> done);
  void close(std::function<void()> done);

  // For PeerLinkIncoming.
  void acceptIncoming(uint64_t id, Completion<std::shared_ptr<ConnectionCore>> done);
  void dropIncoming(uint64_t id, bool refuse);

  // ConnectionHost (worker thread).
  void registerConnectionId(base::ByteView cid, const std::shared_ptr<ConnectionCore>& conn) override;
  void retireConnectionId(base::ByteView cid) override;
  // The caller provides the buffer, which needs room for 16 bytes, the fixed length of a QUIC
  // stateless reset token.
  void statelessResetToken(uint8_t* token, const ngtcp2_cid& cid) override;
  void handshakeEnded(const ConnectionCore& conn) override;
  void connectionFinished(const std::shared_ptr<ConnectionCore>& conn) override;

  // For the builder, during bind (worker thread).
  [[nodiscard]] PeerLinkResult<void> bindSocket(const base::SocketAddress& address);
  void setTimeouts(uint64_t maxIdleMicros, uint64_t keepAliveMicros);

 private:
  // An attempt that has no connection yet. Its packets are stored as owned Bytes because the
  // receive methods get views, which cannot be relied on after the call.
  struct PendingIncoming {
    Route route;
    base::Bytes firstPacket;
    std::vector<base::Bytes> later;  // more packets for the same attempt
    std::string dcid;
    uint64_t arrivedMicros = 0;
  };

  // Socket work is left to bindOnWorker(), as shared_from_this() cannot be used while the
  // constructor runs.
  EndpointCore(PeerLinkEndpoint::Options& options, std::shared_ptr<Worker> worker,
               PeerLinkSecretKey key, std::shared_ptr<TlsIdentity> tls);
  [[nodiscard]] PeerLinkResult<void> bindOnWorker(PeerLinkEndpoint::Options& options);
  void onPacket(base::UdpSocket& socket, const base::SocketAddress& from, base::ByteView packet);
  void onRelayPacket(const RelayKey& from, base::ByteView packet);
  void onHomeRelayChange(const std::optional<std::string>& home);
  [[nodiscard]] Route relayRoute(const RelayKey& peer) const;
  // Writes once for every connection that read packets in this batch.
  void flushReceivers();
  void onUnknownPacket(base::UdpSocket& socket, const base::SocketAddress& from, base::ByteView packet,
                       const ngtcp2_version_cid& vc);
  void sendStatelessReset(base::UdpSocket& socket, const base::SocketAddress& from, base::ByteView packet,
                          const ngtcp2_version_cid& vc);
  void refuseInitial(base::UdpSocket& socket, const base::SocketAddress& from, const ngtcp2_pkt_hd& hd);
  void deliverIncoming();
  void sweep();
  [[nodiscard]] ConnectionSettings connectionSettings() const;
  [[nodiscard]] std::shared_ptr<base::UdpSocket> socketFor(const base::SocketAddress& remote) const;
  [[nodiscard]] uint64_t nowMicros() const { return clock_->nowMicros(); }

  std::shared_ptr<Worker> worker_;
  PeerLinkSecretKey key_;
  std::shared_ptr<TlsIdentity> tls_;
  PeerLinkEndpoint::Config config_;
  PeerLinkRelayMode relayMode_;
  std::optional<std::vector<base::Bytes>> alpns_;
  // A plain pointer that is not owned, so the clock has to outlive the endpoint.
  const base::Clock* clock_;
  std::array<uint8_t, 32> resetSecret_{};
  uint64_t maxIdleMicros_;
  uint64_t keepAliveMicros_ = 0;

  // Worker-thread state.
  std::vector<std::shared_ptr<base::UdpSocket>> sockets_;
  // Has one entry per id, not per connection: a server connection is reached by its own id and by
  // the one its client first picked. Each entry is a strong reference, so a forgotten id keeps its
  // connection in memory.
  std::unordered_map<std::string, std::shared_ptr<ConnectionCore>> byCid_;
  std::set<std::shared_ptr<ConnectionCore>> live_;
  std::vector<std::shared_ptr<ConnectionCore>> receivers_;  // read, not yet written
  // Raw pointers used as identities, matching the reference handshakeEnded() receives. They keep
  // nothing alive, so an entry has to go before its connection does, or a new connection at the
  // same address would be mistaken for it.
  std::set<const ConnectionCore*> handshaking_;
  // Owns the waiting attempts. incomingByCid_ and incomingQueue_ hold just the number, so code
  // that erases here must also deal with the numbers left in those two.
  std::map<uint64_t, PendingIncoming> incoming_;
  std::unordered_map<std::string, uint64_t> incomingByCid_;
  std::deque<uint64_t> incomingQueue_;  // not yet handed to accept()
  std::deque<std::function<void(std::optional<PeerLinkIncoming>)>> acceptWaiters_;
  uint64_t nextIncomingId_ = 1;
  size_t resetsThisSecond_ = 0;
  bool closed_ = false;
  std::unique_ptr<boost::asio::steady_timer> sweepTimer_;
  std::shared_ptr<RelayLink> relay_;
  std::vector<std::function<void()>> onlineWaiters_;

  // Mutable so that const readers such as addr() and stats() can lock it.
  mutable std::mutex mu_;  // guards what other threads read
  std::vector<std::string> boundTexts_;
  std::vector<std::string> directAddresses_;
  std::optional<std::string> homeRelay_;
  PeerLinkEndpoint::Stats stats_;
  std::map<uint64_t, std::shared_ptr<PeerLinkAddrChangeCallback>> addrWatchers_;
  uint64_t nextWatchId_ = 0;
};

}  // namespace halvern::peer_link::detail
