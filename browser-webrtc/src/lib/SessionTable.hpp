#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browser-webrtc/src/lib/HostEvent.hpp"
#include "browser-webrtc/src/lib/Session.hpp"

namespace halvern::browser_webrtc {

// The host's browser sessions and what happens to their datagrams: which
// session an arriving datagram belongs to, how the sessions' output leaves,
// how their stack events become host events, and what the host adds on top
// of the stack (peer-alive evidence, probe and consent re-sends, parking).
// Sans-I/O: no socket, clock or thread. Datagrams leave through the
// injected send function; events wait in a queue for the owner to take.
// Not thread-safe: the host calls it under its state lock. The send and
// debug functions are called synchronously and must not call back in.
class SessionTable {
 public:
  struct Config {
    size_t maxSessions = 64;                            // a flood of offers cannot grow it further
    uint64_t connectTimeoutMicros = 20'000'000;         // not connected this long after creation: removed
    uint64_t disconnectedTimeoutMicros = 45'000'000;    // ICE disconnected this long: removed
    uint64_t consentFirstResendMicros = 500'000;        // after a consent request is captured
    uint64_t consentResendMicros = 250'000;             // then this often
    uint64_t consentGiveUpMicros = 30'000'000;          // unanswered this long: the session is gone
    uint64_t peerAliveSpacingMicros = 1'000'000;
    uint64_t parkedLifetimeMicros = 1'000'000;
  };

  struct Stats {
    uint64_t unparsed = 0;        // datagrams of no known kind
    uint64_t unclaimedStun = 0;   // STUN that no session took
    uint64_t parked = 0;
    uint64_t replayed = 0;
    uint64_t probeResends = 0;
    uint64_t consentResends = 0;
    uint64_t consentGivenUp = 0;  // sessions ended for want of consent
  };

  using SendTransmit = std::function<void(const base::SocketAddress& source, const base::SocketAddress& destination,
                                          std::span<const uint8_t> contents)>;
  using DebugLine = std::function<void(std::string_view line)>;  // empty: no lines are made

  SessionTable(Config config, SendTransmit send, DebugLine debug = {});

  [[nodiscard]] bool full() const { return sessions_.size() >= config_.maxSessions; }
  [[nodiscard]] size_t size() const { return sessions_.size(); }
  // Gives the session the next id (from 1, never reused).
  uint64_t insert(Session session);
  [[nodiscard]] Session* find(uint64_t id);
  // Removes the session, disconnects its peer and queues Closed; false
  // for an unknown id.
  bool remove(uint64_t id);

  // A datagram from `source` that arrived at `destination` (a host socket's
  // address, or a relayed address for a relay's payload).
  void receiveDatagram(const base::SocketAddress& source, const base::SocketAddress& destination, std::span<const uint8_t> bytes,
                       uint64_t nowMicros);
  // Polls the session's peer until it yields a deadline, sending its
  // transmits and queueing its events. Nothing when the session has ended
  // (the caller then removes it).
  [[nodiscard]] std::optional<uint64_t> drain(uint64_t id, Session& session, uint64_t nowMicros);
  // The loop's timer step over every session: removal timers, the stack's
  // own timeouts, consent re-sends. Returns the earliest of `deadline` and
  // every session timer.
  [[nodiscard]] uint64_t runTimers(uint64_t nowMicros, uint64_t deadline);
  // Ends the session when its drain reports it finished; the session's
  // next timer otherwise (its stack deadline and consent due time).
  [[nodiscard]] std::optional<uint64_t> drainOrRemove(uint64_t id, uint64_t nowMicros);

  [[nodiscard]] bool hasEvents() const { return !events_.empty(); }
  [[nodiscard]] std::vector<HostEvent> takeEvents();
  // Every session, for the host's queries and its stop.
  [[nodiscard]] std::unordered_map<uint64_t, Session>& sessions() { return sessions_; }
  [[nodiscard]] const Stats& stats() const { return stats_; }

 private:
  void end(uint64_t id);
  void consentResend(Session& session, uint64_t now);
  void capture(Session& session, const stack::Transmit& transmit, uint64_t now);
  void onEvent(uint64_t id, Session& session, stack::PeerConnection::Event& event, uint64_t now, bool& ended);
  void notePeerAlive(uint64_t id, Session& session, uint64_t now);
  [[nodiscard]] bool consentAnswered(const Session& session, const base::SocketAddress& source,
                                     std::span<const uint8_t> bytes) const;
  [[nodiscard]] size_t bufferedSum(const Session& session) const;
  void park(const base::SocketAddress& source, const base::SocketAddress& destination, std::span<const uint8_t> bytes,
            uint64_t now);
  // False when the replay ended the session.
  [[nodiscard]] bool replayParked(uint64_t id, Session& session, uint64_t now);
  void debug(std::string_view what, std::span<const uint8_t> bytes, const base::SocketAddress& source,
             const base::SocketAddress& destination, std::optional<uint64_t> session = std::nullopt, bool rx = false);

  Config config_;
  SendTransmit send_;
  DebugLine debug_;
  std::unordered_map<uint64_t, Session> sessions_;
  uint64_t nextId_ = 1;
  std::vector<HostEvent> events_;
  Stats stats_;
};

}  // namespace halvern::browser_webrtc
