// The host's accept loops: ticket sessions and handshake decisions.
#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/detail/AcceptLoop.hpp"
#include "peer-net/detail/Counters.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using viewer_protocol::ControlMessage;
using viewer_protocol::SessionEndReason;

// Starts a loop whose admission is a single synchronous answer: authorize gives nothing to admit,
// or the reason to refuse. No helloAck is sent here; the consumer gets the session with the hello
// it opened with.
std::unique_ptr<SessionStream<TicketSession>> HalvernEndpoint::acceptTicketSessions(uint64_t handshakeTimeoutMicros,
                                                                                    std::function<void()> onIncoming,
                                                                                    TicketAuthorize authorize,
                                                                                    AcceptConfig config) {
  auto queue = std::make_shared<detail::AsyncQueue<TicketSession>>();
  CancelSignal cancel;
  detail::Admit<TicketSession> admit = [authorize = std::move(authorize)](
                                           detail::OpenedConnection opened) -> asio::awaitable<std::optional<TicketSession>> {
    auto refusal = authorize(opened.hello, opened.session->peerKey());
    if (!refusal) {
      // Settled before it is handed on, so the deadline cannot close an
      // admitted session.
      if (!opened.timer->settle()) co_return std::nullopt;
      co_return TicketSession{std::move(opened.session), std::move(opened.hello)};
    }
    // A refusal is settled too, so the deadline does not close the session while end() is still
    // delivering the reason.
    opened.timer->settle();
    co_await opened.session->end(*refusal, opened.session->control());
    co_return std::nullopt;
  };
  // The callbacks capture what they need rather than this: the counter is reached through its own
  // pointer, and a dropped session is closed because no consumer will do it.
  detail::startAcceptLoop<TicketSession>(
      endpoint_, context_, queue, cancel, config.maxHandshakes, handshakeTimeoutMicros, std::move(onIncoming),
      std::move(admit), [counters = counters_] { ++counters->refusedOverLimit; },
      [](const TicketSession& dropped) { dropped.session->close(SessionEndReason::error); });
  // The stream shares the loop's queue and signal, so terminating or destroying it stops the loop.
  return std::make_unique<SessionStream<TicketSession>>(std::move(queue), std::move(cancel));
}

// Like acceptTicketSessions, but the decision is awaited and an accepted viewer is sent a helloAck
// before its session is handed on. On that path the deadline keeps running through both steps, and
// only the final settle() ends it.
std::unique_ptr<SessionStream<AcceptedSession>> HalvernEndpoint::acceptSessions(uint64_t handshakeTimeoutMicros,
                                                                               DecisionAuthorize authorize,
                                                                               Acknowledge acknowledge,
                                                                               AcceptConfig config) {
  auto queue = std::make_shared<detail::AsyncQueue<AcceptedSession>>();
  CancelSignal cancel;
  detail::Admit<AcceptedSession> admit =
      [authorize = std::move(authorize), acknowledge = std::move(acknowledge)](
          detail::OpenedConnection opened) -> asio::awaitable<std::optional<AcceptedSession>> {
    auto decision = co_await authorize(opened.hello, opened.session->peerKey());
    auto session = opened.session;
    switch (decision.kind()) {
      case admission::HandshakeDecision::Kind::reject:
        opened.timer->settle();
        co_await session->end(decision.reason(), session->control());
        co_return std::nullopt;
      // This kind ends with a fixed policyDenied instead of decision.reason().
      case admission::HandshakeDecision::Kind::syncChainFirst:
        opened.timer->settle();
        co_await session->end(SessionEndReason::policyDenied, session->control());
        co_return std::nullopt;
      case admission::HandshakeDecision::Kind::accept:
        break;
    }
    // fired() only looks; the authorize wait may have outlasted the deadline, and then no ack is
    // built.
    if (opened.timer->fired() || !decision.client()) co_return std::nullopt;
    const trust_crypto::DeviceEntry client = *decision.client();
    const ControlMessage ack = ControlMessage::helloAck{acknowledge(opened.hello, client)};
    auto sent = co_await session->control()->send(ack);
    if (!sent) {
      opened.timer->settle();
      session->close(SessionEndReason::error);
      co_return std::nullopt;
    }
    // The deadline can still win while the ack is being sent; settle() then answers false and the
    // session is not handed on, even though the ack went out.
    if (!opened.timer->settle()) co_return std::nullopt;
    co_return AcceptedSession{std::move(session), std::move(opened.hello), client};
  };
  detail::startAcceptLoop<AcceptedSession>(
      endpoint_, context_, queue, cancel, config.maxHandshakes, handshakeTimeoutMicros, {}, std::move(admit),
      [counters = counters_] { ++counters->refusedOverLimit; },
      [](const AcceptedSession& dropped) { dropped.session->close(SessionEndReason::error); });
  return std::make_unique<SessionStream<AcceptedSession>>(std::move(queue), std::move(cancel));
}

}  // namespace halvern::peer_net
