#pragma once

#include <utility>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "peer-link/PeerLinkIncoming.hpp"
#include "peer-net/CancelSignal.hpp"
#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/HalvernSession.hpp"
#include "peer-net/detail/AsyncQueue.hpp"
#include "viewer-protocol/Hello.hpp"

namespace halvern::peer_net::detail {

// A connection's handshake deadline. The timer and the handshake race to
// settle the connection: exactly one wins. A handshake that wins owns the
// connection (the timer will not close it); a timer that wins closes it
// with "error", and the handshake must then give the connection up.
class HandshakeTimer {
 public:
  static std::shared_ptr<HandshakeTimer> start(peer_link::PeerLinkConnection connection, uint64_t micros,
                                               const NetContext& context);
  // True when the handshake won; the timer is cancelled either way.
  bool settle();
  [[nodiscard]] bool fired() const { return state_.load() == kFired; }

 private:
  static constexpr int kPending = 0;
  static constexpr int kSettled = 1;
  static constexpr int kFired = 2;
  std::atomic<int> state_{kPending};
  CancelSignal cancel_;
};

// The common opening of an incoming attempt, up to a decoded hello on a
// connection that carries datagrams.
struct OpenedConnection {
  std::shared_ptr<HalvernSession> session;
  viewer_protocol::Hello hello;
  std::shared_ptr<HandshakeTimer> timer;
};

// Nothing when the attempt ended here: the attempt failed before a
// connection existed, the connection was closed (no control stream, an
// unreadable or oversized first frame, a first message other than hello,
// the deadline), or it was refused for lack of datagrams.
boost::asio::awaitable<std::optional<OpenedConnection>> openIncoming(peer_link::PeerLinkIncoming incoming,
                                                                      NetContext context, uint64_t timeoutMicros);

// Runs one accept loop as an independent task: every attempt gets a
// handshake task (opening, then `admit`) while fewer than maxHandshakes
// run; the others are refused. Admitted values go to the queue; the queue
// is finished once the loop has ended and every handshake has finished.
template <typename T>
using Admit = std::function<boost::asio::awaitable<std::optional<T>>(OpenedConnection)>;

template <typename T>
void startAcceptLoop(std::shared_ptr<peer_link::PeerLinkEndpoint> endpoint, NetContext context,
                     std::shared_ptr<AsyncQueue<T>> queue, CancelSignal cancel, size_t maxHandshakes,
                     uint64_t timeoutMicros, std::function<void()> onIncoming, Admit<T> admit,
                     std::function<void()> onRefusedOverLimit, std::function<void(const T&)> onDropped);

}  // namespace halvern::peer_net::detail

#include "peer-net/detail/AcceptLoopImpl.hpp"
