/*
 * Holds the state behind a host: its sockets, the session table and the relays. Outgoing datagrams
 * are sent through the socket or relay that owns their source address, and wake interrupts the
 * waiting loop by sending a byte. A background thread builds one spare peer connection ahead of
 * need, guarded by spareMutex_, separately from the session state under stateMutex.
 */
#include "browser-webrtc/src/lib/detail/HostInner.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/Clock.hpp"
#include "browser-webrtc/src/lib/detail/DebugLine.hpp"

namespace halvern::browser_webrtc::detail {
namespace {

SessionTable::DebugLine debugSink() {
  // An empty function, rather than one that discards, lets the session table skip formatting the
  // lines.
  if (!debugEnabled()) return {};
  return [](std::string_view line) { writeDebugLine(line); };
}

}  // namespace

namespace {

std::vector<base::SocketAddress> localEndpoints(const std::vector<std::shared_ptr<base::UdpSocket>>& sockets) {
  std::vector<base::SocketAddress> out;
  for (const auto& s : sockets) out.push_back(s->localEndpoint());
  return out;
}

}  // namespace

// The send function given to the session table captures `this`, so the object must stay at its
// address for as long as the table is used.
HostInner::HostInner(std::unique_ptr<boost::asio::io_context> context,
                     std::vector<std::shared_ptr<base::UdpSocket>> hostSockets, stack::Certificate cert,
                     Host::EventSink eventSink, bool onlyRelay, int wakeTx, int wakeRx)
    : io(std::move(context)),
      sockets(std::move(hostSockets)),
      addresses(localEndpoints(sockets)),
      certificate(std::move(cert)),
      sink(std::move(eventSink)),
      relayOnly(onlyRelay),
      state(SessionTable(SessionTable::Config{},
                         [this](const base::SocketAddress& source, const base::SocketAddress& destination,
                                std::span<const uint8_t> contents) { sendTransmit(source, destination, contents); },
                         debugSink()),
            RelaySet(*io, stun::systemRandom(), debugSink())),
      wakeTx_(wakeTx),
      wakeRx_(wakeRx) {}

// The spare thread uses members of this object, so it is stopped before anything is torn down.
HostInner::~HostInner() {
  stopSpare();
  if (wakeTx_ >= 0) ::close(wakeTx_);
  if (wakeRx_ >= 0) ::close(wakeRx_);
}

// Many calls collapse into one byte: only the caller that turns the flag from false to true sends,
// and the others return until the flag is cleared.
void HostInner::wake() {
  if (wakePending_.exchange(true)) return;
  const uint8_t byte = 1;
  if (::send(wakeTx_, &byte, 1, MSG_DONTWAIT) == 1) return;
  // A full buffer means a wake is already waiting; any other error: none is.
  if (errno != EAGAIN && errno != EWOULDBLOCK) wakePending_.store(false);
}

std::expected<std::unique_ptr<stack::PeerConnection>, HostError> HostInner::makePeer() const {
  stack::PeerConnection::Config config{certificate, 1'000'000, 1'048'576, 262'144, {}, {}, {}, {}};
  auto peer = stack::PeerConnection::make(std::move(config));
  if (!peer) return std::unexpected(HostError{HostError::Kind::Stack, peer.error().message, 0});
  return std::move(*peer);
}

// Null when no spare is ready. Taking it leaves null behind, so two callers cannot get the same
// one.
std::unique_ptr<stack::PeerConnection> HostInner::takeSpare() {
  std::lock_guard lock(spareMutex_);
  return std::move(spare_);
}

void HostInner::prepareSpare(uint64_t delayMicros) {
  std::lock_guard lock(spareMutex_);
  // One spare thread at a time: offers in quick succession make their own
  // peer objects instead of piling up threads.
  if (spareStop_ || spareRunning_) return;
  // Joining under the lock cannot deadlock: the thread clears spareRunning_ in its last locked
  // section and does not take the mutex again.
  if (spareThread_.joinable()) spareThread_.join();  // it has finished
  spareRunning_ = true;
  try {
    spareThread_ = std::thread([this, delayMicros] {
      pthread_setname_np(pthread_self(), "hvw-spare");
      {
        std::unique_lock wait(spareMutex_);
        // The wait releases the mutex, and a stop cuts the delay short.
        spareWake_.wait_for(wait, std::chrono::microseconds(delayMicros), [this] { return spareStop_; });
        if (spareStop_) {
          spareRunning_ = false;
          return;
        }
      }
      // Built without the lock, so that takeSpare need not wait for it. A stop may arrive
      // meanwhile, which is why spareStop_ is tested again before storing.
      auto peer = makePeer();
      std::lock_guard done(spareMutex_);
      if (peer && !spareStop_) spare_ = std::move(*peer);
      spareRunning_ = false;
    });
  } catch (const std::system_error&) {
    spareRunning_ = false;  // accept makes its own peer object then
  }
}

void HostInner::stopSpare() {
  std::thread thread;
  {
    std::lock_guard lock(spareMutex_);
    spareStop_ = true;
    // Moved out under the lock but joined outside it, because the thread needs spareMutex_ to
    // finish.
    thread = std::move(spareThread_);
    spare_.reset();
  }
  spareWake_.notify_all();
  // A thread that joins itself gets an exception, hence the id test.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

std::vector<std::optional<base::SocketAddress>> HostInner::hostAddresses() const {
  return {addresses.begin(), addresses.end()};
}

std::expected<std::vector<stack::Candidate>, HostError> HostInner::localCandidates() {
  std::vector<stack::Candidate> out;
  std::lock_guard lock(stateMutex);
  if (!relayOnly) {
    for (size_t i = 0; i < addresses.size(); ++i) {
      const auto& local = addresses[i];
      if (auto host = stack::Candidate::host(local)) out.push_back(std::move(*host));
      std::optional<base::SocketAddress> mapped;
      // The address learned from STUN comes first; the one the relays report for socket `i` is the
      // fallback.
      if (const auto it = state.stunMapped.find(local); it != state.stunMapped.end()) mapped = it->second;
      if (!mapped) mapped = state.relays.mappedAddressFor(i);
      // A mapped address equal to the local one would only repeat the host candidate.
      if (mapped && *mapped != local) {
        if (auto srflx = stack::Candidate::serverReflexive(*mapped, local)) out.push_back(std::move(*srflx));
      }
    }
  }
  for (const auto& relay : state.relays.relayCandidates()) {
    if (auto c = stack::Candidate::relayed(relay.relayed, relay.base)) out.push_back(std::move(*c));
  }
  return out;
}

// Sends from the socket whose address is the source; any other source is left to the relays. It
// reads `state` without locking, since the session table calls it synchronously, under the host's
// state lock.
void HostInner::sendTransmit(const base::SocketAddress& source, const base::SocketAddress& destination,
                             std::span<const uint8_t> contents) {
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (addresses[i] == source) {
      (void)sockets[i]->send(destination, contents);
      return;
    }
  }
  const auto outcome = state.relays.send(source, destination, contents, base::uptimeMicros());
  if (outcome.requestsSent > 0) state.relayActivity = true;
}

// Hands the events over in order and empties the list, also when there is no sink and they are
// dropped.
void HostInner::deliver(std::vector<HostEvent>& events) {
  if (sink) {
    for (const auto& e : events) sink(e);
  }
  events.clear();
}

}  // namespace halvern::browser_webrtc::detail
