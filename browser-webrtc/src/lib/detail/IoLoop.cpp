// The host's I/O thread: one poll over the wake socket, the host sockets
// and the relay sockets; timers of the STUN round, the relays and the
// sessions; event delivery with no lock held.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/Clock.hpp"
#include "browser-webrtc/src/lib/DatagramIntake.hpp"
#include "browser-webrtc/src/lib/detail/DatagramRead.hpp"
#include "browser-webrtc/src/lib/detail/HostInner.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"

namespace halvern::browser_webrtc::detail {

// Runs with the state lock held. With no servers configured it leaves the deadline alone;
// otherwise it lowers it to the start of the next round, so the poll in run wakes in time.
void HostInner::stunRound(uint64_t now, uint64_t& deadline) {
  auto& st = state;
  if (st.stunServers.empty()) return;
  // An unset round time starts a round at once. After that, a round begun at 10,000,000 is
  // repeated once now reaches 35,000,000.
  if (!st.stunRoundMicros || now - *st.stunRoundMicros >= kStunRoundMicros) {
    st.stunRoundMicros = now;
    // Requests from the previous round are forgotten, so a late answer to one no longer matches.
    // Mapped addresses already learned stay.
    st.stunPending.clear();
    const auto random = stun::systemRandom();
    for (size_t i = 0; i < sockets.size(); ++i) {
      const auto& local = addresses[i];
      for (const auto& server : st.stunServers) {
        // A socket asks only servers of its own family, and loopback pairs only with loopback,
        // because a mapping learned across either divide would be of no use.
        if (server.address().is_v4() != local.address().is_v4() || server.address().is_loopback() != local.address().is_loopback()) continue;
        std::array<uint8_t, 20> request{};
        const auto id = stun::randomTransactionId(random);
        stun::Writer writer(request, 0x0001, id);
        const auto length = writer.finish();
        if (!length) continue;
        // Only a request that was sent is recorded; a failed send is tried again in the next
        // round.
        if (sockets[i]->send(server, std::span<const uint8_t>(request.data(), *length))) {
          st.stunPending.push_back(StunPending{id, i, server});
        }
      }
    }
  }
  deadline = std::min(deadline, *st.stunRoundMicros + kStunRoundMicros);
}

// Called with the state lock held. False means the datagram is not an answer to one of our
// requests, and readHostSocket then treats it as session traffic.
bool HostInner::consumeStunAnswer(size_t socket, const base::SocketAddress& from, std::span<const uint8_t> bytes) {
  const auto answer = DatagramIntake::bindingAnswer(bytes);
  if (!answer) return false;
  auto& pending = state.stunPending;
  // Both the transaction id and the sender must be those of our request:
  // anyone who saw an id cannot set our mapped address from elsewhere.
  const auto it = std::find_if(pending.begin(), pending.end(), [&](const StunPending& p) {
    return p.transaction == answer->transaction && p.socket == socket && p.server == from;
  });
  if (it == pending.end()) return false;
  // Each request accepts one answer. A duplicate finds no entry and returns false.
  pending.erase(it);
  // The key is the local address, so when several servers answer the same socket the latest answer
  // wins.
  state.stunMapped[addresses[socket]] = answer->mapped;
  return true;
}

// Reads until readDatagram has nothing more to give. The lock is taken per datagram, so other
// threads can get at the state between two of them.
void HostInner::readHostSocket(size_t index, std::span<uint8_t> buffer) {
  std::vector<HostEvent> events;
  for (;;) {
    const auto got = readDatagram(sockets[index]->nativeHandle(), buffer);
    if (!got) return;
    // Cut short by the buffer: not the datagram the sender sent.
    if (got->truncated) continue;
    const auto bytes = buffer.first(got->length);
    {
      std::lock_guard lock(stateMutex);
      if (consumeStunAnswer(index, got->from, bytes)) continue;
      // In relay-only mode the host sockets still take STUN answers, but session datagrams
      // arriving on them are dropped.
      if (relayOnly) continue;
      state.sessions.receiveDatagram(got->from, addresses[index], bytes, base::uptimeMicros());
      // Events leave the session table under the lock and are delivered after it is released,
      // since the callback may call back into the host.
      events = state.sessions.takeEvents();
    }
    if (stop.load()) return;
    deliver(events);
  }
}

void HostInner::readRelaySocket(int fd, std::span<uint8_t> buffer) {
  std::vector<HostEvent> events;
  for (;;) {
    {
      // Looked up under the lock: a relay removed meanwhile is not read.
      std::lock_guard lock(stateMutex);
      auto& relays = state.relays;
      const auto index = relays.indexOfSocket(fd);
      if (!index) return;
      // This read stays under the lock, unlike the one in readHostSocket: the host sockets are
      // fixed for the host's life, while a relay socket may go away on another thread.
      const auto got = readDatagram(fd, buffer);
      if (!got) return;
      if (got->truncated) continue;
      const uint64_t now = base::uptimeMicros();
      const auto relayed = relays.receive(*index, buffer.first(got->length), got->from, now);
      if (relayed) state.sessions.receiveDatagram(relayed->source, relayed->destination, relayed->payload, now);
      events = state.sessions.takeEvents();
    }
    if (stop.load()) return;
    deliver(events);
  }
}

void HostInner::shutdown() {
  std::lock_guard lock(stateMutex);
  for (auto& [id, session] : state.sessions.sessions()) session.peer->disconnect();
  state.relays.stop(base::uptimeMicros());
}

void HostInner::run() {
  // Linux allows 15 characters plus the terminator; this name has 14. A longer one would be
  // refused.
  pthread_setname_np(pthread_self(), "halvern-webrtc");
  std::vector<uint8_t> buffer(kReceiveBuffer);
  std::vector<pollfd> fds;
  std::vector<HostEvent> events;
  while (!stop.load(std::memory_order_seq_cst)) {
    const uint64_t now = base::uptimeMicros();
    uint64_t deadline = now + kMaxTurnMicros;
    {
      std::lock_guard lock(stateMutex);
      stunRound(now, deadline);
      // Comes before the poll list is built, so the list reflects the relay set after maintenance.
      if (const auto relayNext = state.relays.maintain(hostAddresses(), now)) deadline = std::min(deadline, *relayNext);
      fds.clear();
      // The order matters below: entry 0 is the wake socket, entries 1 to sockets.size() are the
      // host sockets, and the relays follow.
      fds.push_back(pollfd{wakeRx_, POLLIN, 0});
      for (const auto& s : sockets) fds.push_back(pollfd{s->nativeHandle(), POLLIN, 0});
      for (const auto& r : state.relays.relays()) fds.push_back(pollfd{r.socket().nativeHandle(), POLLIN, 0});
      deadline = state.sessions.runTimers(now, deadline);
      // Checked after the session timers, because activity noted by then can make the relay
      // deadline obtained above too late.
      if (state.relayActivity) {
        state.relayActivity = false;
        if (const auto next = state.relays.nextTimeout(now)) deadline = std::min(deadline, *next);
      }
      state.deadlineMicros = deadline;
      events = state.sessions.takeEvents();
    }
    if (stop.load()) break;
    deliver(events);

    const uint64_t after = base::uptimeMicros();
    // A deadline already passed gives 0; the plain unsigned subtraction would wrap to a huge wait.
    const uint64_t waitMicros = deadline > after ? deadline - after : 0;
    // Rounded up to whole milliseconds: 1,500 microseconds become 2 ms. Rounding down would turn
    // the last fraction into 0 and spin until the deadline.
    const int timeoutMs = static_cast<int>(std::min<uint64_t>((waitMicros + 999) / 1000, 1000));
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) continue;
    if (fds[0].revents & POLLIN) {
      uint8_t drain[16];
      while (::recv(wakeRx_, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
      // A state change made before this point is still seen, because the next turn goes through
      // the state before it polls again.
      wakePending_.store(false);
    }
    for (size_t i = 0; i < sockets.size() && !stop.load(); ++i) {
      if (fds[1 + i].revents & POLLIN) readHostSocket(i, buffer);
    }
    // The list is a snapshot, and callbacks may have run since. readRelaySocket therefore looks
    // each descriptor up again before using it.
    for (size_t i = 1 + sockets.size(); i < fds.size() && !stop.load(); ++i) {
      if (fds[i].revents & POLLIN) readRelaySocket(fds[i].fd, buffer);
    }
  }
  shutdown();
}

}  // namespace halvern::browser_webrtc::detail
