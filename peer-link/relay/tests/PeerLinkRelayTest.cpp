// Endpoints that reach each other only through halvern-relay (a process of
// its own): relayed QUIC connections on IPv4 and IPv6 loopback, and a relay
// restarted under a live connection.
#include <gtest/gtest.h>

#include "peer-link/PeerLinkEndpoint.hpp"
#include "peer-link/relay/tests/RelayTestSupport.hpp"
#include "peer-link/tests/TestSupport.hpp"

namespace halvern::peer_link::relay {
namespace {

using peer_link::testing::Awaited;
using peer_link::testing::kAlpn;

// No IP sockets at all: relayed paths only.
class RelayOnlyPreset final : public PeerLinkPreset {
 public:
  // The IP transports are cleared after the minimal preset is applied, so that the clearing also
  // covers whatever that preset put into the builder.
  void apply(PeerLinkEndpointBuilder& builder) override {
    builder.applyMinimalPreset();
    builder.clearIpTransports();
  }
};

class PeerLinkRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate_ = testing::makeTestCertificate(folder_);
    ASSERT_TRUE(certificate_.ok);
  }

  // Binds an endpoint whose relay map holds just `url` and returns once the endpoint reports that
  // it is online. Callers rely on that wait: connectThrough() reads the server's address straight
  // afterwards and expects the relay URL in it. The test certificate is handed over as the relay
  // trust file, because the relay process is started with that same certificate.
  std::shared_ptr<PeerLinkEndpoint> bindRelayOnly(const std::string& url, bool accepts) {
    PeerLinkEndpoint::Options options;
    options.preset = std::make_shared<RelayOnlyPreset>();
    PeerLinkRelayMap relays;
    EXPECT_TRUE(relays.insert({url, std::nullopt}));
    options.relayMode = PeerLinkRelayMode::custom(relays);
    // Only the accepting side names a protocol here; the dialling side leaves the list as the
    // options have it.
    if (accepts) options.alpns = std::vector<base::Bytes>{kAlpn};
    options.config.relayTrustFile = certificate_.certificateFile;
    auto endpoint = PeerLinkEndpoint::bind(std::move(options));
    EXPECT_TRUE(endpoint.has_value()) << (endpoint ? "" : describe(endpoint.error()));
    Awaited<bool> online;
    auto done = online.callback();
    (*endpoint)->online([done]() mutable { done(true); });
    EXPECT_TRUE(online.ready());
    return *endpoint;
  }

  // Keeps both endpoints next to their connections, so that they outlive connectThrough() and can
  // be closed explicitly by closeAll().
  struct Connected {
    std::shared_ptr<PeerLinkEndpoint> server, client;
    PeerLinkConnection serverSide, clientSide;
  };

  // Binds a server and a client to the same relay and joins them. Failures are reported as test
  // failures, and the empty result then lets the caller's ASSERT stop the test.
  std::optional<Connected> connectThrough(const std::string& url) {
    auto server = bindRelayOnly(url, true);
    auto client = bindRelayOnly(url, false);
    const auto address = server->addr();
    EXPECT_EQ(address.relayUrl, url);
    EXPECT_TRUE(address.directAddresses.empty());
    // The accept is pending before the dial starts, so the incoming connection finds a taker. Its
    // result is collected only after the dial has succeeded, so a failed dial is reported at once
    // rather than after waiting for an accept that cannot come.
    auto accepted = peer_link::testing::acceptNext(*server);
    // The address carries the id and the relay URL but an empty list of direct addresses, which
    // leaves the relay as the only way to the server.
    auto dialled = peer_link::testing::dial(*client, PeerLinkEndpointAddr{address.id, url, {}});
    if (!dialled) {
      ADD_FAILURE() << describe(dialled.error());
      return std::nullopt;
    }
    auto serverSide = accepted->get();
    if (!serverSide) {
      ADD_FAILURE() << describe(serverSide.error());
      return std::nullopt;
    }
    return Connected{server, client, *serverSide, *dialled};
  }

  // One stream message each way plus a datagram from the client.
  static void exchange(Connected& c, const std::string& text) {
    Awaited<PeerLinkResult<PeerLinkBiStream>> opened, acceptedStream;
    c.clientSide.openBi(opened.callback());
    auto stream = opened.get();
    ASSERT_TRUE(stream.has_value());
    Awaited<PeerLinkResult<void>> written;
    // The client writes before the server accepts the stream: in QUIC the peer learns of a new
    // stream only from the first frame that arrives for it.
    stream->send.writeAll(base::Bytes(text.begin(), text.end()), written.callback());
    ASSERT_TRUE(written.get(std::chrono::seconds(20)).has_value());
    c.serverSide.acceptBi(acceptedStream.callback());
    auto peerStream = acceptedStream.get(std::chrono::seconds(20));
    ASSERT_TRUE(peerStream.has_value());
    Awaited<PeerLinkResult<base::Bytes>> read;
    // The stream is not finished after the write, so the reader asks for exactly the length of the
    // text instead of reading to the end.
    peerStream->recv.readExact(text.size(), read.callback());
    auto got = read.get(std::chrono::seconds(20));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), text);

    Awaited<PeerLinkResult<base::Bytes>> datagram;
    // The read is pending before the datagram goes out. QUIC does not retransmit datagrams, so
    // this half needs the single packet to get through, unlike the stream half above.
    c.serverSide.readDatagram(datagram.callback());
    ASSERT_TRUE(c.clientSide.sendDatagram(base::asBytes("ping " + text)).has_value());
    auto d = datagram.get(std::chrono::seconds(20));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(std::string(d->begin(), d->end()), "ping " + text);
  }

  // Closes both endpoints and waits for it, so that no connection of theirs
  // lingers on a worker thread past the test.
  static void closeAll(Connected& c) {
    // One endpoint after the other, the client first; each close is waited for before the next
    // begins.
    for (const auto& endpoint : {c.client, c.server}) {
      Awaited<bool> closed;
      auto done = closed.callback();
      endpoint->close([done]() mutable { done(true); });
      EXPECT_TRUE(closed.ready());
    }
  }

  test_support::ScratchFolder folder_{"peer-link-relay-test"};
  testing::TestCertificate certificate_;
};

TEST_F(PeerLinkRelayTest, RelayOnlyConnectionsOnIpv4AndIpv6Loopback) {
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    auto relay = testing::startRelayProcess(certificate_, host);
    ASSERT_TRUE(relay.ok);
    const std::string literal = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string url = "https://" + literal + ":" + std::to_string(relay.port);
    auto connected = connectThrough(url);
    ASSERT_TRUE(connected.has_value());
    exchange(*connected, "over the relay");
    // Each side must see exactly one path, and its remote address is the relay's URL rather than
    // an address of the peer.
    for (const auto* side : {&connected->clientSide, &connected->serverSide}) {
      const auto paths = side->paths();
      ASSERT_EQ(paths.size(), 1u);
      EXPECT_TRUE(paths[0].isRelay);
      EXPECT_FALSE(paths[0].isIp);
      EXPECT_TRUE(paths[0].isSelected);
      EXPECT_EQ(paths[0].remoteAddr, url);
    }
    closeAll(*connected);
  }
}

TEST_F(PeerLinkRelayTest, APeerOnAnotherRelayIsNotDialledThroughOurs) {
  auto relay = testing::startRelayProcess(certificate_, "127.0.0.1");
  ASSERT_TRUE(relay.ok);
  const std::string url = "https://127.0.0.1:" + std::to_string(relay.port);
  auto client = bindRelayOnly(url, false);
  // The target has a fresh key and names a relay other than the client's own. The client is online
  // at its own relay, so the failure must come from the dial and not from a missing home relay.
  auto result = peer_link::testing::dial(
      *client, PeerLinkEndpointAddr{PeerLinkSecretKey::generate().publicKey(), "https://127.0.0.1:1", {}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PeerLinkError::Kind::connect);
}

TEST_F(PeerLinkRelayTest, AConnectionSurvivesARelayRestart) {
  auto relay = testing::startRelayProcess(certificate_, "127.0.0.1");
  ASSERT_TRUE(relay.ok);
  // The second relay process has to listen on the port of the first, because both endpoints and
  // the URL they were given name that port.
  const uint16_t port = relay.port;
  const std::string url = "https://127.0.0.1:" + std::to_string(port);
  auto connected = connectThrough(url);
  ASSERT_TRUE(connected.has_value());
  exchange(*connected, "before the restart");

  relay.child.stop();
  auto again = testing::startRelayProcess(certificate_, "127.0.0.1", port);
  ASSERT_TRUE(again.ok);
  // Both endpoints find their home relay again (back-off from 250 ms) and
  // QUIC carries on, retransmitting what the restart lost.
  exchange(*connected, "after the restart");
  // No close reason means that the second exchange ran over the original connection and not over a
  // new one.
  EXPECT_FALSE(connected->clientSide.closeReason().has_value());
  EXPECT_EQ(connected->server->addr().relayUrl, url);
  closeAll(*connected);
}

}  // namespace
}  // namespace halvern::peer_link::relay
