/*
 * Takes an incoming attempt through accept, connection, control stream and hello, with a deadline
 * running beside it from the moment a connection exists. The callback-style transport calls are
 * awaited one after another. The deadline task and the handshake share one atomic state that
 * leaves kPending only once, so whichever changes it first decides whether the deadline may close
 * the connection. On success the session, hello and timer go on together, and the admitting code
 * still has to settle the timer.
 */
#include "peer-net/detail/AcceptLoop.hpp"

#include "viewer-protocol/HalvernProtocol.hpp"

namespace halvern::peer_net::detail {

namespace asio = boost::asio;
using peer_link::PeerLinkAccepting;
using peer_link::PeerLinkBiStream;
using peer_link::PeerLinkConnection;
using peer_link::PeerLinkResult;
using viewer_protocol::ControlMessage;
using viewer_protocol::SessionEndReason;

std::shared_ptr<HandshakeTimer> HandshakeTimer::start(PeerLinkConnection connection, uint64_t micros,
                                                      const NetContext& context) {
  auto timer = std::make_shared<HandshakeTimer>();
  // What the task needs comes in as parameters, which live in the coroutine frame; captures would
  // dangle once this temporary lambda is gone. The shared timer keeps state_ and cancel_ alive
  // until the task ends.
  spawnDetached(context.executor, [](std::shared_ptr<HandshakeTimer> timer, PeerLinkConnection connection,
                                     uint64_t micros, std::shared_ptr<Sleeper> sleeper) -> asio::awaitable<void> {
    if (!co_await sleeper->sleep(micros, timer->cancel_)) co_return;
    int expected = kPending;
    if (timer->state_.compare_exchange_strong(expected, kFired)) {
      connection.close(0, base::asBytes(viewer_protocol::toString(SessionEndReason::error)));
    }
  }(timer, std::move(connection), micros, context.sleeper));
  return timer;
}

bool HandshakeTimer::settle() {
  int expected = kPending;
  // A failed exchange loads the current state into expected, so a second settle() finds kSettled
  // and still returns true; only kFired gives false.
  const bool won = state_.compare_exchange_strong(expected, kSettled);
  cancel_.cancel();
  return won || expected == kSettled;
}

namespace {

// Settling first ends the timer's wait. Its result does not matter here, since the connection is
// closed either way.
void giveUp(PeerLinkConnection& connection, HandshakeTimer& timer) {
  timer.settle();
  connection.close(0, base::asBytes(viewer_protocol::toString(SessionEndReason::error)));
}

}  // namespace

asio::awaitable<std::optional<OpenedConnection>> openIncoming(peer_link::PeerLinkIncoming incoming,
                                                               NetContext context, uint64_t timeoutMicros) {
  auto attempt = std::make_shared<peer_link::PeerLinkIncoming>(std::move(incoming));
  auto pending = awaitCallback<PeerLinkResult<PeerLinkAccepting>>(
      [attempt](std::function<void(PeerLinkResult<PeerLinkAccepting>)> done) { attempt->accept(std::move(done)); });
  auto accepting = co_await std::move(pending);
  if (!accepting) co_return std::nullopt;
  auto pending2 = awaitCallback<PeerLinkResult<PeerLinkConnection>>(
      [accepting = *accepting](std::function<void(PeerLinkResult<PeerLinkConnection>)> done) mutable {
        accepting.connection(std::move(done));
      });
  auto established = co_await std::move(pending2);
  if (!established) co_return std::nullopt;
  PeerLinkConnection connection = *established;
  auto timer = HandshakeTimer::start(connection, timeoutMicros, context);
  // Every way out before admission closes the connection: a viewer that
  // fails its opening must not keep a connection (and its memory) alive.

  auto pending3 = awaitCallback<PeerLinkResult<PeerLinkBiStream>>(
      [connection](std::function<void(PeerLinkResult<PeerLinkBiStream>)> done) mutable {
        connection.acceptBi(std::move(done));
      });
  auto bidi = co_await std::move(pending3);
  if (!bidi) {
    giveUp(connection, *timer);
    co_return std::nullopt;
  }
  auto control = std::make_shared<ControlStream>(std::move(*bidi));
  auto session =
      std::make_shared<HalvernSession>(connection, control, connection.remoteId().toBytes(), context);
  auto first = co_await control->receive(HalvernEndpoint::maxHelloSize);
  if (!first) {
    giveUp(connection, *timer);
    co_return std::nullopt;
  }
  const auto* hello = first->get<ControlMessage::hello>();
  if (hello == nullptr) {
    session->close(SessionEndReason::error);
    timer->settle();
    co_return std::nullopt;
  }
  const auto size = connection.maxDatagramSize();
  // An absent size is refused like one that is too small; exactly minDatagramSize passes.
  if (!size || *size < static_cast<size_t>(viewer_protocol::HalvernProtocol::minDatagramSize)) {
    // Settled before the awaited end(), so a deadline that has not fired yet cannot close the
    // connection while the viewer is being told.
    timer->settle();
    co_await session->end(SessionEndReason::error, control);
    co_return std::nullopt;
  }
  co_return OpenedConnection{std::move(session), hello->value, std::move(timer)};
}

}  // namespace halvern::peer_net::detail
