// Admission by a handshake decision: the accepted viewer reads its
// HelloAck first; refusals reach it as their end reasons.
#include <gtest/gtest.h>

#include "peer-net/tests/NetTestSupport.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using admission::HandshakeDecision;
using base::Bytes;
using viewer_protocol::SessionEndReason;

// Only the endpoint key varies, so a test can build the entry again from the viewer's key and
// compare it with the one the session carries.
trust_crypto::DeviceEntry device(const Bytes& endpointKey) {
  trust_crypto::DeviceEntry entry;
  entry.identityKey = Bytes(65, 4);
  entry.endpointKey = endpointKey;
  entry.name = "Test phone";
  return entry;
}

// Wraps next() in a coroutine that the test loop can start. It holds a bare pointer, so the stream
// must outlive the wait.
asio::awaitable<std::optional<AcceptedSession>> nextAccepted(SessionStream<AcceptedSession>* stream) {
  co_return co_await stream->next();
}

// Runs each decision through a real connect between a fresh host and viewer, then compares what
// the viewer gets: an ack, or the expected rejection. The expected texts show that "owner said no"
// and "abcd" do not appear in the viewer's error.
TEST(AcceptSessionsTest, DecisionsReachTheViewer) {
  struct Case {
    const char* name;
    std::optional<HandshakeDecision> decision;  // absent: accept the connecting device
    std::optional<NetError> viewerSees;
  };
  const Case cases[] = {
      {"accept", std::nullopt, std::nullopt},
      {"reject keeps its detail local", HandshakeDecision::reject(SessionEndReason::notApproved, "owner said no"),
       NetError::rejected(SessionEndReason::notApproved, "host ended the session")},
      {"chain sync first", HandshakeDecision::syncChainFirst("abcd"),
       NetError::rejected(SessionEndReason::policyDenied, "host ended the session")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostAndViewer net;
    const Bytes viewerKey = net.viewer->publicKey();
    // The accepting decision is built here because it needs the key of this round's viewer, which
    // the case table cannot know.
    auto decision = c.decision.value_or(HandshakeDecision::accept(device(viewerKey)));
    auto stream = net.host->acceptSessions(
        5'000'000,
        [decision](viewer_protocol::Hello, Bytes) -> asio::awaitable<HandshakeDecision> { co_return decision; },
        [](const viewer_protocol::Hello&, const trust_crypto::DeviceEntry& client) {
          auto ack = hostAck();
          // Sends the entry's name back as the session ID, so the viewer's ack proves that the
          // device from the decision reached this callback.
          ack.sessionID = client.name;
          return ack;
        });
    // Reading starts before the viewer connects and runs beside it; the result is collected only
    // in the accepting case.
    auto accepted = net.loop.start(nextAccepted(stream.get()));
    auto connected = net.loop.run(connectViewer(net.viewer, net.host->publicKeyHex(), net.host->addressHints(),
                                                viewerHello(std::nullopt)));
    if (c.viewerSees) {
      ASSERT_FALSE(connected);
      EXPECT_EQ(connected.error(), *c.viewerSees);
      // No session came, so the reader started above is still waiting; terminating the stream
      // releases it.
      stream->terminate();
      continue;
    }
    ASSERT_TRUE(connected) << connected.error().describe();
    EXPECT_EQ(connected->ack.sessionID, "Test phone");
    auto session = await(accepted);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->client, device(viewerKey));
    EXPECT_EQ(session->session->peerKey(), viewerKey);
  }
}

// Sets a decision that takes 10 s against a 5 s deadline, on a sleeper whose time moves only when
// the test advances it.
TEST(AcceptSessionsTest, DecisionSlowerThanTheDeadlineClosesTheConnection) {
  HostAndViewer net;
  auto sleeper = net.sleeper;
  const Bytes viewerKey = net.viewer->publicKey();
  auto stream = net.host->acceptSessions(
      5'000'000,
      [sleeper, viewerKey](viewer_protocol::Hello, Bytes) -> asio::awaitable<HandshakeDecision> {
        CancelSignal never;
        (void)co_await sleeper->sleep(10'000'000, never);
        co_return HandshakeDecision::accept(device(viewerKey));
      },
      [](const viewer_protocol::Hello&, const trust_crypto::DeviceEntry&) { return hostAck(); });
  auto connecting = net.loop.start(connectViewer(net.viewer, net.host->publicKeyHex(), net.host->addressHints(),
                                                 viewerHello(std::nullopt)));
  // Waits until the decision is asleep. Advancing 5 s after that reaches the deadline and leaves
  // the decision 5 s short of its answer.
  ASSERT_TRUE(sleeper->waitForRequests(10'000'000, 1));
  sleeper->advance(5'000'000);
  auto result = await(connecting);
  ASSERT_FALSE(result);
  // The deadline closes the connection itself, so the viewer gets a transport error with the close
  // reason, not a rejection as in the test above.
  EXPECT_EQ(result.error().kind, NetError::Kind::transport);
  EXPECT_EQ(result.error().transportError->message, "closed by peer: error (code 0)");
  sleeper->advance(5'000'000);  // the decision arrives late: nothing is yielded
  stream->terminate();
  // On a terminated stream next() returns nothing instead of waiting, so this run comes to an end.
  auto none = net.loop.run(nextAccepted(stream.get()));
  EXPECT_FALSE(none.has_value());
}

// The deadline passes while the HelloAck is being written: the session is
// then either handed on open, or closed and never handed on; never both.
TEST(AcceptSessionsTest, DeadlineDuringTheAckNeverYieldsAClosedSession) {
  HostAndViewer net;
  auto sleeper = net.sleeper;
  const Bytes viewerKey = net.viewer->publicKey();
  auto stream = net.host->acceptSessions(
      5'000'000,
      [viewerKey](viewer_protocol::Hello, Bytes) -> asio::awaitable<HandshakeDecision> {
        co_return HandshakeDecision::accept(device(viewerKey));
      },
      [sleeper](const viewer_protocol::Hello&, const trust_crypto::DeviceEntry&) {
        // Uses up the whole deadline after the decision has been made but before the ack is
        // returned for sending, which sets the timer and the handshake racing.
        sleeper->advance(5'000'000);
        return hostAck();
      });
  auto accepted = net.loop.start(nextAccepted(stream.get()));
  auto connecting = net.loop.start(connectViewer(net.viewer, net.host->publicKeyHex(), net.host->addressHints(),
                                                 viewerHello(std::nullopt)));
  auto result = await(connecting);
  // Either side may win, so the test first finds out which did: a session within 500 ms of real
  // time means the handshake won. Each outcome then has its own checks.
  if (accepted.wait_for(500ms) == std::future_status::ready) {
    auto session = accepted.get();
    ASSERT_TRUE(session);
    // A session that was handed on must be open at both ends, so the viewer's side is checked as
    // well.
    EXPECT_EQ(session->session->connection().closeReason(), std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->session->connection().closeReason(), std::nullopt);
  } else {
    // The deadline won: the viewer's connection was closed with "error".
    if (result) {
      EXPECT_EQ(closedReason(result->session->connection()), "closed by peer: error (code 0)");
    } else {
      ASSERT_EQ(result.error().kind, NetError::Kind::transport);
      EXPECT_EQ(result.error().transportError->message, "closed by peer: error (code 0)");
    }
    // The reader is still waiting, as nothing was yielded; this lets it finish before the test
    // objects go away.
    stream->terminate();
  }
}

}  // namespace
}  // namespace halvern::peer_net
