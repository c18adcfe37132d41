#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "browser-webrtc/src/lib/Host.hpp"
#include "browser-webrtc/src/lib/SessionTable.hpp"
#include "base/linux/UdpSocket.hpp"  // first: <utility> before Asio
#include <boost/asio/io_context.hpp>
#include "browser-webrtc/src/stack/Candidate.hpp"
#include "browser-webrtc/src/stack/Certificate.hpp"
#include "browser-webrtc/src/stack/PeerConnection.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"
#include "browser-webrtc/src/turn/RelaySet.hpp"

namespace halvern::browser_webrtc::detail {

// A Binding request of the host's own STUN round, still unanswered.
struct StunPending {
  stun::TransactionId transaction{};
  size_t socket = 0;      // index into the host sockets
  base::SocketAddress server;   // only an answer from here counts
};

// What changes, behind the host's one state lock.
struct HostState {
  HostState(SessionTable table, RelaySet relaySet) : sessions(std::move(table)), relays(std::move(relaySet)) {}
  SessionTable sessions;
  std::vector<base::SocketAddress> stunServers;
  std::optional<uint64_t> stunRoundMicros;
  std::vector<StunPending> stunPending;
  std::map<base::SocketAddress, base::SocketAddress> stunMapped;  // host socket address -> mapped address
  RelaySet relays;
  bool relayActivity = false;
  uint64_t deadlineMicros = 0;
};

// The host's shared state: the caller's threads, the I/O thread and the
// spare thread meet here. `state` and `spare` are never held together, and
// no callback runs while either is held.
class HostInner : public std::enable_shared_from_this<HostInner> {
 public:
  static constexpr size_t kReceiveBuffer = 2048;
  static constexpr uint64_t kStunRoundMicros = 25'000'000;
  static constexpr uint64_t kSpareDelayMicros = 1'000'000;
  static constexpr uint64_t kMaxTurnMicros = 1'000'000;

  // The sockets were bound on `io`, which is never run: the host polls
  // their descriptors itself and sends under its state lock.
  HostInner(std::unique_ptr<boost::asio::io_context> io, std::vector<std::shared_ptr<base::UdpSocket>> sockets,
            stack::Certificate certificate, Host::EventSink sink, bool relayOnly, int wakeTx, int wakeRx);
  ~HostInner();

  // The I/O loop, until `stop`.
  void run();
  void wake();
  // Starts the spare thread unless one is still running (joining a
  // finished one first). The thread is joined by `stopSpare`, never detached.
  void prepareSpare(uint64_t delayMicros);
  void stopSpare();
  [[nodiscard]] std::unique_ptr<stack::PeerConnection> takeSpare();
  [[nodiscard]] std::expected<std::unique_ptr<stack::PeerConnection>, HostError> makePeer() const;
  // Host, server-reflexive and relayed candidates, in that order. Locks `state`.
  [[nodiscard]] std::expected<std::vector<stack::Candidate>, HostError> localCandidates();
  // One session datagram out, from a host socket or through a relay.
  // Called with `state` held.
  void sendTransmit(const base::SocketAddress& source, const base::SocketAddress& destination, std::span<const uint8_t> contents);
  void deliver(std::vector<HostEvent>& events);
  [[nodiscard]] std::vector<std::optional<base::SocketAddress>> hostAddresses() const;

  const std::unique_ptr<boost::asio::io_context> io;  // outlives every socket below
  const std::vector<std::shared_ptr<base::UdpSocket>> sockets;
  const std::vector<base::SocketAddress> addresses;  // each socket's local address, read once at bind
  const stack::Certificate certificate;
  const Host::EventSink sink;
  const bool relayOnly;

  std::mutex stateMutex;
  HostState state;  // guarded by stateMutex

  std::atomic<bool> stop{false};

 private:
  void stunRound(uint64_t now, uint64_t& deadline);
  bool consumeStunAnswer(size_t socket, const base::SocketAddress& from, std::span<const uint8_t> bytes);
  void readHostSocket(size_t index, std::span<uint8_t> buffer);
  void readRelaySocket(int fd, std::span<uint8_t> buffer);
  void shutdown();

  int wakeTx_ = -1;
  int wakeRx_ = -1;
  std::atomic<bool> wakePending_{false};

  std::mutex spareMutex_;
  std::condition_variable spareWake_;
  std::unique_ptr<stack::PeerConnection> spare_;  // guarded by spareMutex_
  std::thread spareThread_;                       // guarded by spareMutex_
  bool spareRunning_ = false;                     // guarded by spareMutex_
  bool spareStop_ = false;                        // guarded by spareMutex_
};

}  // namespace halvern::browser_webrtc::detail
