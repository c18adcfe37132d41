#include "peer-link/PeerLinkEndpoint.hpp"

#include <gtest/gtest.h>

#include "peer-link/tests/TestSupport.hpp"

namespace halvern::peer_link {
namespace {

using namespace testing;

// Handshakes that must fail on both sides, and how each side reports it.
TEST(PeerLinkHandshakeTest, RefusedHandshakesFailOnBothSides) {
  struct Case {
    const char* name;
    bool wrongId;
    bool clientCertificate;
    base::Bytes clientAlpn;
    const char* clientText;  // in the client's error
    const char* serverText;  // in the server's error
  };
  const base::Bytes other = {'o', 't', 'h', 'e', 'r', '/', '1'};
  const Case cases[] = {
      {"dialled id differs from the server's key", true, true, kAlpn,
       "the peer's key is not the one dialled", "TLS alert 42"},
      {"client without a certificate", false, false, kAlpn, "TLS alert 116",
       "handshake failed"},
      {"no common application protocol", false, true, other, "TLS alert 120",
       "handshake failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = bindEndpoint();
    EndpointSetup clientSetup;
    clientSetup.accepts = false;
    clientSetup.config.presentClientCertificate = c.clientCertificate;
    auto client = bindEndpoint(clientSetup);
    auto accepted = acceptNext(*server);
    PeerLinkEndpointAddr target = server->addr();
    if (c.wrongId) target.id = PeerLinkSecretKey::generate().publicKey();

    auto dialled = dial(*client, target, c.clientAlpn);
    ASSERT_FALSE(dialled.has_value());
    EXPECT_EQ(dialled.error().kind, PeerLinkError::Kind::handshake);
    EXPECT_NE(dialled.error().message.find(c.clientText), std::string::npos) << dialled.error().message;

    auto serverSide = accepted->get();
    ASSERT_FALSE(serverSide.has_value());
    EXPECT_EQ(serverSide.error().kind, PeerLinkError::Kind::handshake);
    EXPECT_NE(serverSide.error().message.find(c.serverText), std::string::npos)
        << serverSide.error().message;
  }
}

// Each flight of the handshake answers a packet: with time standing still,
// no probe timeout and no pacing delay can be what moves it along. (A client
// whose second flight waits for a timer never connects here.)
TEST(PeerLinkHandshakeTest, HandshakeNeedsNoTimer) {
  // Never destroyed: the endpoints' workers may run on past the test, even
  // past the end of main.
  static const base::FixedClock* frozen = new base::FixedClock(5'000'000);
  EndpointSetup serverSetup;
  serverSetup.clock = frozen;
  EndpointSetup clientSetup = dialOnly();
  clientSetup.clock = frozen;
  Pair pair = connectPair(serverSetup, clientSetup);
  EXPECT_EQ(pair.clientSide->remoteId(), pair.server->id());
  EXPECT_EQ(pair.serverSide->remoteId(), pair.client->id());
}

TEST(PeerLinkHandshakeTest, SameSecretKeyGivesSameIdentity) {
  auto key = PeerLinkSecretKey::generate();
  EndpointSetup setup;
  setup.key = key;
  auto server = bindEndpoint(setup);
  EXPECT_EQ(server->id(), key.publicKey());
  EXPECT_EQ(server->addr().id, key.publicKey());
  Pair pair = connectPair(setup);
  EXPECT_EQ(pair.clientSide->remoteId(), key.publicKey());
}

TEST(PeerLinkHandshakeTest, DialFailsWithoutAUsableAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> direct;
    std::optional<std::string> relay;
    const char* text;
  };
  const Case cases[] = {
      {"nothing to dial", {}, std::nullopt, "no address to dial"},
      {"relay only", {}, "https://relay.example", "relay paths are not available"},
      {"only a family without a socket", {"[::1]:4433"}, std::nullopt, "no socket for any"},
      {"unparsable", {"localhost:4433"}, std::nullopt, "no socket for any"},
  };
  auto client = bindEndpoint(dialOnly());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerLinkEndpointAddr to{PeerLinkSecretKey::generate().publicKey(), c.relay, c.direct};
    auto r = dial(*client, to);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, PeerLinkError::Kind::connect);
    EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
  }
}

// An endpoint bound without a protocol list only dials: attempts at it get
// no answer and the dial runs into the handshake timeout.
TEST(PeerLinkHandshakeTest, EndpointWithoutProtocolsTakesNoConnections) {
  auto listener = bindEndpoint(dialOnly());
  EndpointSetup clientSetup = dialOnly();
  clientSetup.config.handshakeTimeoutMicros = 300'000;
  auto client = bindEndpoint(clientSetup);
  auto r = dial(*client, listener->addr());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "handshake timed out");
  EXPECT_GE(listener->stats().packetsDropped, 1u);
}

TEST(PeerLinkHandshakeTest, AttemptsBeyondTheHandshakeBoundAreRefused) {
  EndpointSetup serverSetup;
  serverSetup.config.maxHandshakes = 1;
  auto server = bindEndpoint(serverSetup);
  auto first = bindEndpoint(dialOnly());
  auto second = bindEndpoint(dialOnly());

  // The first attempt waits unaccepted and holds the only slot.
  Awaited<PeerLinkResult<PeerLinkConnection>> firstDial;
  first->connect(server->addr(), kAlpn, firstDial.callback());
  Awaited<std::optional<PeerLinkIncoming>> incoming;
  server->accept(incoming.callback());
  auto attempt = incoming.get();
  ASSERT_TRUE(attempt.has_value());

  auto refused = dial(*second, server->addr());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("CONNECTION_REFUSED"), std::string::npos)
      << refused.error().message;
  EXPECT_EQ(server->stats().incomingRefused, 1u);

  // Refusing the waiting attempt tells its client at once.
  attempt->refuse();
  auto firstResult = firstDial.get();
  ASSERT_FALSE(firstResult.has_value());
  EXPECT_NE(firstResult.error().message.find("CONNECTION_REFUSED"), std::string::npos);
}

TEST(PeerLinkHandshakeTest, ClosedEndpointEndsAcceptAndItsConnections) {
  Pair pair = connectPair();
  Awaited<std::string> clientClosed;
  pair.clientSide->closed(clientClosed.callback());
  Awaited<std::optional<PeerLinkIncoming>> next;
  pair.server->accept(next.callback());
  Awaited<bool> closed;
  pair.server->close([done = closed.callback()]() mutable { done(true); });
  EXPECT_TRUE(closed.get());
  EXPECT_FALSE(next.get().has_value());
  EXPECT_EQ(clientClosed.get(), "closed by peer: endpoint closed (code 0)");
  EXPECT_EQ(pair.serverSide->closeReason(), "endpoint closed");
  // A closed endpoint answers accept at once.
  Awaited<std::optional<PeerLinkIncoming>> after;
  pair.server->accept(after.callback());
  EXPECT_FALSE(after.get().has_value());
}

}  // namespace
}  // namespace halvern::peer_link
