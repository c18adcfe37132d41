/*
 * Runs a host and a viewer endpoint in one process and checks which connections the host hands out
 * as sessions, and which error or close reason the others see. A test starts the host's side and
 * the viewer's connect as coroutines on one loop, then waits on their futures. Proper viewers go
 * through connect; rawDial stands in for peers that stay silent or send odd frames. Time is the
 * manual sleeper's, so a deadline passes when a test advances it, and the test first waits until
 * the host has gone to sleep.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "peer-net/ControlOutbox.hpp"
#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/tests/NetTestSupport.hpp"
#include "viewer-protocol/ControlCodec.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using base::Bytes;
using viewer_protocol::ControlMessage;
using viewer_protocol::Hello;
using viewer_protocol::SessionEndReason;

// In microseconds, the unit the manual sleeper is advanced by, so 5 s.
constexpr uint64_t kHandshake = 5'000'000;

// Parameters are taken by value because they live on in the coroutine frame; references to a
// caller's temporaries could dangle once the coroutine suspends.
asio::awaitable<NetResult<HalvernEndpoint::Connected>> connect(std::shared_ptr<HalvernEndpoint> viewer,
                                                               std::string hostID, AddressHints hints, Hello hello) {
  // Both stay empty: these connects report no approval events and offer no handle to cancel them
  // by.
  std::function<void(ApprovalEvent)> noApproval;
  std::shared_ptr<HandshakeHandle> noHandle;
  co_return co_await viewer->connectSession(std::move(hostID), std::move(hints), std::move(hello), noApproval, noHandle);
}

// Answers every admitted viewer with a HelloAck, as the viewer host does.
asio::awaitable<std::shared_ptr<HalvernSession>> admitAndAck(SessionStream<TicketSession>* stream, NetContext context,
                                                             std::shared_ptr<std::optional<Hello>> seen) {
  // One call takes one session. The stream is a plain pointer, so the caller must keep it alive
  // until this coroutine has ended.
  auto admitted = co_await stream->next();
  // When the stream yields no session, the caller gets null and seen stays unset.
  if (!admitted) co_return nullptr;
  *seen = admitted->hello;
  // The send result is dropped; a lost ack shows on the viewer's side, whose connect waits for it.
  ControlOutbox outbox(admitted->session->control(), context);
  (void)outbox.send(ControlMessage::helloAck{hostAck()});
  outbox.finish();
  co_return admitted->session;
}

// Member order matters: the stream is made from net.host and its callback writes to incoming, so
// both are declared before it and destroyed after it.
class TicketSessionsTest : public ::testing::Test {
 protected:
  HostAndViewer net;
  // Atomic because the accept callback may run on another thread than the test that reads the
  // count.
  std::atomic<int> incoming{0};
  std::unique_ptr<SessionStream<TicketSession>> stream =
      net.host->acceptTicketSessions(kHandshake, [this] { ++incoming; }, testTicketVerifier());

  // The ticket is bound to the viewer's own key, which the host compares with the key of the
  // connection. One test compares a second call with the hello the host saw, so equal keys must
  // give equal tickets.
  Hello goodHello() { return viewerHello(ticketFor(net.viewer->publicKey())); }
  // Returns while the connect is still under way, so that the host's side can make progress before
  // the test blocks on the result.
  std::future<NetResult<HalvernEndpoint::Connected>> startConnect(Hello hello) {
    return net.loop.start(connect(net.viewer, net.host->publicKeyHex(), net.host->addressHints(), std::move(hello)));
  }
  // The next admitted session, answered with an ack.
  std::future<std::shared_ptr<HalvernSession>> startAdmit(std::shared_ptr<std::optional<Hello>> seen) {
    return net.loop.start(admitAndAck(stream.get(), net.context(), std::move(seen)));
  }
};

// startAdmit has to run before the wait on connected: the viewer finishes only after an ack, and
// admitAndAck is what sends it.
TEST_F(TicketSessionsTest, AdmittedViewerReadsTheHostsAck) {
  auto seen = std::make_shared<std::optional<Hello>>();
  auto admitted = startAdmit(seen);
  auto connected = startConnect(goodHello());
  auto result = await(connected);
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_EQ(result->ack, hostAck());
  auto hostSide = await(admitted);
  ASSERT_NE(hostSide, nullptr);
  // Each side must report the other's key, so the two checks cross over.
  EXPECT_EQ(hostSide->peerKey(), net.viewer->publicKey());
  EXPECT_EQ(result->session->peerKey(), net.host->publicKey());
  ASSERT_TRUE(seen->has_value());
  EXPECT_EQ(**seen, goodHello());
  EXPECT_EQ(incoming.load(), 1);
  EXPECT_EQ(hostSide->maxDatagramSize(), 1200);
}

// What the viewer learns when the host's authorisation refuses it.
TEST_F(TicketSessionsTest, RefusalsReachTheViewerAsTheirReasons) {
  struct Case {
    const char* name;
    Hello hello;
    SessionEndReason expected;
  };
  // Everything but the version is valid here, so versionMismatch can have no other cause.
  Hello wrongVersion = goodHello();
  wrongVersion.protocolVersion = 2;
  // A ticket for another viewer's key: the key of the connection differs.
  Hello otherKey = viewerHello(ticketFor(Bytes(32, 7)));
  const Case cases[] = {
      {"no ticket", viewerHello(std::nullopt), SessionEndReason::policyDenied},
      {"ticket of another key", otherKey, SessionEndReason::policyDenied},
      {"wrong protocol version", wrongVersion, SessionEndReason::versionMismatch},
  };
  // No startAdmit is needed: a refused viewer gets its answer without anybody reading the stream.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto future = startConnect(c.hello);
    auto result = await(future);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NetError::rejected(c.expected, "host ended the session"));
  }
}

// The raw connection is up but sends no hello, so the handshake timer alone can end it.
TEST_F(TicketSessionsTest, SilentViewerIsClosedWhenTheHandshakeTimeElapses) {
  auto raw = rawDial(*net.viewer, net.host->address());
  ASSERT_TRUE(raw);
  // Advancing before the host sleeps would start its timer from the later time, and the sums below
  // would no longer reach the deadline.
  ASSERT_TRUE(net.sleeper->waitForSleepers(1));
  EXPECT_EQ(net.sleeper->requested(), std::vector<uint64_t>{kHandshake});
  // The two advances add up: 4,999,999 leaves the connection open, which is watched for 300 ms of
  // real time, and 1 more reaches 5,000,000 and closes it.
  net.sleeper->advance(kHandshake - 1);
  EXPECT_EQ(closedReason(*raw, 300ms), std::nullopt);
  net.sleeper->advance(1);
  EXPECT_EQ(closedReason(*raw), "closed by peer: error (code 0)");
}

TEST_F(TicketSessionsTest, WrongProtocolIdentifierAndWrongHostKeyNeverGetThrough) {
  const std::string other = "protocol/9";
  auto wrongAlpn = rawDial(*net.viewer, net.host->address(), Bytes(other.begin(), other.end()));
  EXPECT_FALSE(wrongAlpn);

  // The transport proves the dialled key, so a viewer that asks for another
  // Mac at this address does not connect.
  const std::string otherHost(64, 'a');
  auto wrongHost = net.loop.run(connect(net.viewer, otherHost, net.host->addressHints(), goodHello()));
  ASSERT_FALSE(wrongHost);
  // A transport error, not a rejection: the connection failed before the host's authorisation had
  // a say.
  EXPECT_EQ(wrongHost.error().kind, NetError::Kind::transport);

  // Neither reached the stream: the next session is a proper viewer's.
  auto seen = std::make_shared<std::optional<Hello>>();
  auto admitted = startAdmit(seen);
  auto connected = startConnect(goodHello());
  EXPECT_TRUE(await(connected));
  EXPECT_NE(await(admitted), nullptr);
}

// The first frame decides: a hello within 16384 bytes is read, anything
// else closes the connection with "error" (never left open).
TEST_F(TicketSessionsTest, FirstFrameRulesCloseTheConnection) {
  // Builds a hello whose encoded body has exactly bodySize bytes. It encodes once with an empty
  // appVersion, then pads that field with one-byte characters: a base of 200 bytes, say, would
  // need 16,184 of them to reach 16,384. bodySize must not be below the base size, or the unsigned
  // subtraction wraps.
  const auto helloBody = [](size_t bodySize) {
    Hello hello = viewerHello(std::nullopt);
    hello.appVersion.clear();
    auto base = viewer_protocol::ControlCodec::encodeBody(ControlMessage::hello{hello});
    hello.appVersion = std::string(bodySize - base->size(), 'x');
    auto body = viewer_protocol::ControlCodec::encodeBody(ControlMessage::hello{hello});
    EXPECT_EQ(body->size(), bodySize);
    return Bytes(body->begin(), body->end());
  };
  // A well-formed message of the wrong type, so it is the type and not the encoding that gets it
  // refused.
  auto ack = viewer_protocol::ControlCodec::encodeBody(ControlMessage::helloAck{hostAck()});
  struct Case {
    const char* name;
    Bytes frame;
    std::string closeReason;
    bool endsWithMessage;  // refused through sessionEnd and the 1 s end bound
  };
  const Case cases[] = {
      // At the limit the hello is read: refused for its missing ticket.
      {"hello of 16385 bytes", frameOf(helloBody(16385)), "closed by peer: error (code 0)", false},
      {"hello of 16384 bytes", frameOf(helloBody(16384)), "closed by peer: policyDenied (code 0)", true},
      {"helloAck first", frameOf(Bytes(ack->begin(), ack->end())), "closed by peer: error (code 0)", false},
      {"not JSON", frameOf(Bytes{'{', '!'}), "closed by peer: error (code 0)", false},
      {"zero length", Bytes{0, 0, 0, 0}, "closed by peer: error (code 0)", false},
  };
  // Counts the end-bound sleeps expected so far, since the sleeper's record of requests carries
  // over from case to case.
  size_t ends = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = rawDial(*net.viewer, net.host->address());
    ASSERT_TRUE(raw);
    auto control = openRawControl(*raw, c.frame);
    ASSERT_TRUE(control);
    if (c.endsWithMessage) {
      // The raw viewer does not close after sessionEnd, so the host does so when its end bound
      // runs out. Advancing by that 1 s stays below the 5 s handshake time, so the close cannot
      // come from the handshake timer.
      ASSERT_TRUE(net.sleeper->waitForRequests(HalvernSession::endBoundMicros, ++ends));
      net.sleeper->advance(HalvernSession::endBoundMicros);
    }
    EXPECT_EQ(closedReason(*raw), c.closeReason);
  }
}

TEST(TicketSessionsBound, HandshakesBeyondTheBoundAreRefused) {
  HostAndViewer net;
  // At most two handshakes may be in progress at once.
  auto stream = net.host->acceptTicketSessions(kHandshake, {}, testTicketVerifier(), AcceptLoopConfig{2});
  auto a = rawDial(*net.viewer, net.host->address());
  auto b = rawDial(*net.viewer, net.host->address());
  ASSERT_TRUE(a) << describe(a.error());
  ASSERT_TRUE(b) << describe(b.error());
  // Both silent viewers must hold their places before the third dials; otherwise it could take a
  // free one and connect.
  ASSERT_TRUE(net.sleeper->waitForSleepers(2));
  auto c = rawDial(*net.viewer, net.host->address());
  EXPECT_FALSE(c);
  EXPECT_EQ(net.host->acceptStats().refusedOverLimit, 1u);
  // Once the silent ones time out, viewers get in again.
  net.sleeper->advance(kHandshake);
  EXPECT_EQ(closedReason(*a), "closed by peer: error (code 0)");
  EXPECT_EQ(closedReason(*b), "closed by peer: error (code 0)");
  auto seen = std::make_shared<std::optional<Hello>>();
  auto admitted = net.loop.start(admitAndAck(stream.get(), net.context(), seen));
  auto connected = net.loop.start(connect(net.viewer, net.host->publicKeyHex(), net.host->addressHints(),
                                          viewerHello(ticketFor(net.viewer->publicKey()))));
  EXPECT_TRUE(await(connected));
  EXPECT_NE(await(admitted), nullptr);
}

// The manual clock never moves here, so the silent viewer's handshake is still pending while the
// other one completes; the last check confirms it was not closed to make room.
TEST_F(TicketSessionsTest, SlowHandshakeDoesNotHoldUpAnother) {
  auto silent = rawDial(*net.viewer, net.host->address());
  ASSERT_TRUE(silent);
  auto seen = std::make_shared<std::optional<Hello>>();
  auto admitted = startAdmit(seen);
  auto connected = startConnect(goodHello());
  EXPECT_TRUE(await(connected));
  EXPECT_NE(await(admitted), nullptr);
  EXPECT_EQ(silent->closeReason(), std::nullopt);
}

// The deadline elapses while authorisation admits the viewer: the session
// is handed on and the elapsed deadline does not close it afterwards.
TEST(TicketSessionsDeadline, AdmittedSessionIsNeverAlsoTimedOut) {
  HostAndViewer net;
  auto sleeper = net.sleeper;
  auto verifier = testTicketVerifier();
  // Advancing the clock inside the verifier puts the deadline exactly between reading the hello
  // and admitting the viewer, a moment that timing from outside could not hit reliably.
  auto stream = net.host->acceptTicketSessions(
      kHandshake, {}, [sleeper, verifier](const Hello& hello, const Bytes& key) {
        sleeper->advance(kHandshake);
        return verifier(hello, key);
      });
  auto seen = std::make_shared<std::optional<Hello>>();
  auto admitted = net.loop.start(admitAndAck(stream.get(), net.context(), seen));
  auto connected = net.loop.start(
      connect(net.viewer, net.host->publicKeyHex(), net.host->addressHints(), viewerHello(ticketFor(net.viewer->publicKey()))));
  auto result = await(connected);
  ASSERT_TRUE(result) << result.error().describe();
  auto hostSide = await(admitted);
  ASSERT_NE(hostSide, nullptr);
  // A later frame from the host still arrives, so nothing closed the session.
  auto sent = net.loop.run(hostSide->control()->send(ControlMessage::pause{}));
  ASSERT_TRUE(sent);
  auto read = net.loop.run(result->session->control()->receive(ControlStream::maxBodySize));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->is<ControlMessage::pause>());
  EXPECT_EQ(hostSide->connection().closeReason(), std::nullopt);
}

}  // namespace
}  // namespace halvern::peer_net
