#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer-link/PeerLinkSecretKey.hpp"
#include "peer-link/detail/QuicConnection.hpp"

namespace halvern::peer_link::testing {

struct VirtualPairSetup {
  detail::ConnectionSettings client;
  detail::ConnectionSettings server;
  uint64_t oneWayMicros = 5'000;
  std::vector<base::Bytes> alpns = {base::Bytes{'h', 'a', 'l', 'v', 'e', 'r', 'n', '/', '1'}};
  uint64_t startMicros = 1'000'000;
  bool linkDown = false;  // from the client's first packet on
};

// Two sans-I/O connections wired to each other in memory, on a virtual
// clock: no socket, no thread, no timer. Packets take oneWayMicros to cross
// and can be dropped; time jumps from one event (a packet's arrival, a
// connection's deadline) to the next, so a 30 s idle timeout takes
// microseconds of real time. The server's connection is made from the
// client's first Initial, as an endpoint would.
class VirtualConnectionPair {
 public:
  using Setup = VirtualPairSetup;

  // What one side's connection told its host.
  struct Side final : detail::QuicConnection::Host {
    VirtualConnectionPair* pair = nullptr;
    bool isClient = false;
    std::unique_ptr<detail::QuicConnection> conn;
    size_t handshakeReports = 0;
    size_t pathChanges = 0;
    size_t finishReports = 0;
    size_t packetsSent = 0;
    std::vector<std::string> liveIds;  // issued, not yet retired

    void sendPackets(std::span<const base::ByteView> packets) override {
      for (base::ByteView p : packets) pair->transmit(isClient, p);
    }
    void connectionIdIssued(base::ByteView cid) override { liveIds.emplace_back(cid.begin(), cid.end()); }
    void connectionIdRetired(base::ByteView cid) override {
      std::erase(liveIds, std::string(cid.begin(), cid.end()));
    }
    void statelessResetToken(uint8_t* token, const ngtcp2_cid&) override { std::fill_n(token, 16, 0x5a); }
    void handshakeEnded() override { ++handshakeReports; }
    void pathChanged() override { ++pathChanges; }
    void finished() override { ++finishReports; }
  };

  explicit VirtualConnectionPair(Setup setup = {}) : setup_(std::move(setup)), now_(setup_.startMicros) {
    client_.pair = server_.pair = this;
    client_.isClient = true;
    linkDown_ = setup_.linkDown;
    clientTls_ = makeTls(clientKey_);
    serverTls_ = makeTls(serverKey_);
    detail::QuicConnection::Init init{&client_,           clientTls_,
                                      setup_.client,      clientAddress(),
                                      serverAddress(),    {setup_.alpns.front()},
                                      serverKey_.publicKey()};
    auto conn = detail::QuicConnection::connect(std::move(init), now_);
    if (!conn) throw std::runtime_error("connect: " + conn.error().message);
    client_.conn = std::move(*conn);
    client_.conn->flush(now_);
  }

  [[nodiscard]] detail::QuicConnection& client() { return *client_.conn; }
  // Null until the client's first packet arrived.
  [[nodiscard]] detail::QuicConnection* server() { return server_.conn.get(); }
  [[nodiscard]] Side& clientSide() { return client_; }
  [[nodiscard]] Side& serverSide() { return server_; }
  [[nodiscard]] uint64_t now() const { return now_; }
  [[nodiscard]] const PeerLinkSecretKey& clientKey() const { return clientKey_; }
  [[nodiscard]] const PeerLinkSecretKey& serverKey() const { return serverKey_; }

  // Packets sent from now on are lost (both ways while set).
  void setLinkDown(bool down) { linkDown_ = down; }
  [[nodiscard]] size_t packetsDelivered() const { return delivered_; }

  // After operations asked of a connection from outside the loop: each side
  // writes what it has, unless all that would go is an ACK being held.
  void flush() {
    for (Side* s : {&client_, &server_}) {
      if (s->conn) s->conn->flushAfterReads(now_);
    }
    runCompletions();
  }

  // Runs events until done() holds (checked after each) or virtual time
  // would pass limitMicros from now; answers whether done() held. Flushes
  // first, for what was asked of the connections since.
  bool runUntil(const std::function<bool()>& done, uint64_t limitMicros) {
    flush();
    uint64_t limit = now_ + limitMicros;
    size_t sameInstant = 0;
    while (!done()) {
      uint64_t next = nextEvent();
      if (next > limit) {
        now_ = limit;
        return false;
      }
      sameInstant = next == now_ ? sameInstant + 1 : 0;
      if (sameInstant > 10'000) throw std::runtime_error("no progress at one instant");
      now_ = std::max(now_, next);
      step();
    }
    return true;
  }
  void runFor(uint64_t micros) { (void)runUntil([] { return false; }, micros); }

  // Runs until both connections are established.
  bool connect(uint64_t limitMicros = 2'000'000) {
    return runUntil(
        [this] { return client_.conn->isEstablished() && server_.conn && server_.conn->isEstablished(); },
        limitMicros);
  }

 private:
  struct InFlight {
    uint64_t arrivesMicros;
    bool toServer;
    base::Bytes bytes;
  };

  static base::SocketAddress clientAddress() {
    return base::SocketAddress(boost::asio::ip::make_address_v4("127.0.0.1"), 40001);
  }
  static base::SocketAddress serverAddress() {
    return base::SocketAddress(boost::asio::ip::make_address_v4("127.0.0.1"), 40002);
  }

  static std::shared_ptr<detail::TlsIdentity> makeTls(const PeerLinkSecretKey& key) {
    auto tls = detail::TlsIdentity::make(key, detail::QuicConnection::verifyCallback());
    if (!tls) throw std::runtime_error("tls: " + tls.error().message);
    return *tls;
  }

  void transmit(bool fromClient, base::ByteView packet) {
    ++(fromClient ? client_ : server_).packetsSent;
    if (linkDown_) return;
    inFlight_.push_back(
        InFlight{now_ + setup_.oneWayMicros, fromClient, base::Bytes(packet.begin(), packet.end())});
  }

  [[nodiscard]] uint64_t nextEvent() const {
    uint64_t next = detail::kNoDeadline;
    if (!inFlight_.empty()) next = inFlight_.front().arrivesMicros;
    for (const Side* s : {&client_, &server_}) {
      if (!s->conn) continue;
      next = std::min(next, s->conn->deadlineMicros());
      if (s->conn->wantsWrite()) next = std::min(next, now_);
    }
    return next;
  }

  void step() {
    // Arrivals first, one run of reads per side, as a socket batch would be.
    bool readBy[2] = {false, false};
    while (!inFlight_.empty() && inFlight_.front().arrivesMicros <= now_) {
      InFlight p = std::move(inFlight_.front());
      inFlight_.pop_front();
      ++delivered_;
      if (p.toServer && !server_.conn) acceptFirst(p.bytes);
      Side& to = p.toServer ? server_ : client_;
      if (!to.conn) continue;
      to.conn->receivePacket(p.bytes, now_);
      readBy[p.toServer ? 1 : 0] = true;
    }
    for (int i = 0; i < 2; ++i) {
      Side& s = i == 1 ? server_ : client_;
      if (readBy[i] && s.conn) s.conn->flushAfterReads(now_);
    }
    for (Side* s : {&client_, &server_}) {
      if (!s->conn) continue;
      if (s->conn->deadlineMicros() <= now_) {
        s->conn->handleTimeout(now_);
      } else if (s->conn->wantsWrite()) {
        s->conn->flush(now_);
      }
    }
    runCompletions();
  }

  void acceptFirst(const base::Bytes& packet) {
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return;
    detail::QuicConnection::Init init{&server_,        serverTls_,   setup_.server, serverAddress(),
                                      clientAddress(), setup_.alpns, std::nullopt};
    auto conn = detail::QuicConnection::accept(std::move(init), hd, now_);
    if (!conn) throw std::runtime_error("accept: " + conn.error().message);
    server_.conn = std::move(*conn);
  }

  // Completions may ask more of the connections: write after them (unless
  // all that would go is an ACK being held, as a driver's datagram reads
  // leave it), and run what that completes in turn.
  void runCompletions() {
    for (int round = 0; round < 100; ++round) {
      bool any = false;
      for (Side* s : {&client_, &server_}) {
        if (!s->conn || !s->conn->hasCompletions()) continue;
        any = true;
        for (auto& f : s->conn->takeCompletions()) f();
      }
      if (!any) return;
      for (Side* s : {&client_, &server_}) {
        if (s->conn) s->conn->flushAfterReads(now_);
      }
    }
  }

  Setup setup_;
  uint64_t now_;
  PeerLinkSecretKey clientKey_ = PeerLinkSecretKey::generate();
  PeerLinkSecretKey serverKey_ = PeerLinkSecretKey::generate();
  std::shared_ptr<detail::TlsIdentity> clientTls_, serverTls_;
  Side client_, server_;
  std::deque<InFlight> inFlight_;
  bool linkDown_ = false;
  size_t delivered_ = 0;
};

}  // namespace halvern::peer_link::testing
