/*
 * Runs a relay server and its clients over loopback on a single io_context, which the test thread
 * serves. Nothing moves unless serveUntil() is running: sends are only queued, and a test then
 * serves the context until the peers' records or the server's counters show what it waits for.
 * startServer() has to come first, since url() asks the server for its port, and join() then
 * connects a peer and waits for the answer.
 */
#include "peer-link/relay/linux/RelayServer.hpp"

#include <utility>  // before Asio, for g++ 12
#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/Clock.hpp"
#include "peer-link/PeerLinkSecretKey.hpp"
#include "peer-link/linux/RelayClient.hpp"
#include "peer-link/relay/RelayProtocol.hpp"
#include "peer-link/relay/tests/RelayTestSupport.hpp"

namespace halvern::peer_link::relay {
namespace {

using detail::RelayClient;

// A relay server and clients on one context served by the test thread.
class RelayServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate_ = testing::makeTestCertificate(folder_);
    ASSERT_TRUE(certificate_.ok);
  }

  // Overwrites the address, ports and certificate files of the given configuration and keeps the
  // rest, so a test sets only the limits it is about. Port 0 lets the system choose, and url() and
  // the probe test ask the server which port it got.
  RelayServer& startServer(RelayServer::Config config = {}) {
    config.listenAddress = "::";
    config.httpsPort = 0;
    config.probePort = uint16_t{0};
    config.certificateFile = certificate_.certificateFile;
    config.privateKeyFile = certificate_.privateKeyFile;
    auto server = RelayServer::start(context_, config, clock_);
    EXPECT_TRUE(server.has_value()) << (server ? "" : server.error());
    server_ = std::move(*server);
    return *server_;
  }

  // What a client's handlers have recorded. join() gives the handlers a reference to this object,
  // so it must not be moved afterwards.
  struct Peer {
    PeerLinkSecretKey key = PeerLinkSecretKey::generate();
    std::shared_ptr<RelayClient> client;
    std::vector<std::pair<RelayKey, base::Bytes>> received;
    std::vector<RelayKey> gone;
    std::optional<std::string> closed;
  };

  std::string url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(server_->httpsPort());
  }

  // Connects a peer through the relay; answers whether it was admitted.
  std::expected<void, std::string> join(Peer& peer, const std::string& host = "127.0.0.1",
                                        std::string caFile = {}) {
    RelayClient::Handlers handlers;
    handlers.onReceive = [&peer](const RelayKey& from, base::ByteView payload) {
      peer.received.emplace_back(from, base::Bytes(payload.begin(), payload.end()));
    };
    handlers.onPeerGone = [&peer](const RelayKey& key) { peer.gone.push_back(key); };
    handlers.onClosed = [&peer](const std::string& reason) { peer.closed = reason; };
    peer.client = RelayClient::create(
        context_, {url(host), caFile.empty() ? certificate_.certificateFile : caFile}, peer.key, handlers);
    // The outer optional tells whether an answer has come, the inner value what it was. If serving
    // ends without one, the caller gets the "no answer" error instead of an empty result.
    std::optional<std::expected<void, std::string>> result;
    peer.client->connect([&result](std::expected<void, std::string> r) { result = std::move(r); });
    testing::serveUntil(context_, [&] { return result.has_value(); });
    return result.value_or(std::unexpected("no answer"));
  }

  bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    return testing::serveUntil(context_, done, within);
  }

  test_support::ScratchFolder folder_{"relay-test"};
  testing::TestCertificate certificate_;
  // The context and the clock are declared before server_, which was given references to both;
  // members are destroyed in reverse order, so the server goes first.
  boost::asio::io_context context_;
  base::UptimeClock clock_;
  std::unique_ptr<RelayServer> server_;
};

TEST_F(RelayServerTest, FramesReachTheRightKeyOverIpv4AndIpv6) {
  startServer();
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    const std::string literal = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    Peer alice, bob, carol;
    ASSERT_TRUE(join(alice, literal));
    ASSERT_TRUE(join(bob, literal));
    ASSERT_TRUE(join(carol, literal));
    alice.client->send(bob.key.publicKey().bytes(), base::asBytes("to bob"));
    carol.client->send(alice.key.publicKey().bytes(), base::asBytes("to alice"));
    // Waits for both frames, since the two sends come from different connections and may arrive in
    // either order.
    ASSERT_TRUE(serveUntil([&] { return !bob.received.empty() && !alice.received.empty(); }));
    EXPECT_EQ(bob.received.at(0).first, alice.key.publicKey().bytes());
    EXPECT_EQ(bob.received.at(0).second, base::Bytes(base::asBytes("to bob").begin(), base::asBytes("to bob").end()));
    EXPECT_EQ(alice.received.at(0).first, carol.key.publicKey().bytes());
    EXPECT_TRUE(carol.received.empty());

    // Bob leaves: Alice, who sent to him, hears it; Carol did not send to him.
    bob.client->close();
    ASSERT_TRUE(serveUntil([&] { return !alice.gone.empty(); }));
    EXPECT_EQ(alice.gone.at(0), bob.key.publicKey().bytes());
    EXPECT_TRUE(carol.gone.empty());
    alice.client->close();
    carol.client->close();
  }
  // Two frames for each of the two hosts; the same server, and so the same counter, serves both
  // rounds.
  EXPECT_GE(server_->stats().hub.framesForwarded, 4u);
}

TEST_F(RelayServerTest, AClientMustTrustTheServerCertificate) {
  startServer();
  // Another self-signed certificate as the only root: the relay's is not
  // signed by it.
  test_support::ScratchFolder other("relay-test-other");
  const auto otherCertificate = testing::makeTestCertificate(other);
  ASSERT_TRUE(otherCertificate.ok);
  Peer peer;
  const auto result = join(peer, "127.0.0.1", otherCertificate.certificateFile);
  EXPECT_FALSE(result.has_value());
}

TEST_F(RelayServerTest, AClientThatStopsReadingCannotGrowTheServersMemory) {
  RelayServer::Config config;
  config.hub.maxQueuedBytes = 256 * 1024;
  startServer(config);
  Peer sender, sleeper;
  ASSERT_TRUE(join(sender));
  ASSERT_TRUE(join(sleeper));
  // Once the sleeper stops reading, the socket buffers on the way fill up, and from then on the
  // server has to hold what arrives for it.
  sleeper.client->pauseReading();
  const base::Bytes packet(1200, 0x5a);
  size_t sent = 0;
  // Far more than the socket buffers of both ends hold.
  const bool cut = serveUntil(
      [&] {
        // The sending sits inside the condition so that it alternates with serving the context.
        // Each check tops the client's own queue up to 512 KiB, which bounds the memory used on
        // this side, and 200,000 packets of 1200 bytes (240 MB) are the most it will send.
        while (sender.client->queuedBytes() < 512 * 1024 && sent < 200'000) {
          sender.client->send(sleeper.key.publicKey().bytes(), packet);
          ++sent;
        }
        return server_->stats().hub.clientsCutOff > 0;
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(cut) << "sent " << sent << " packets";
  const auto stats = server_->stats();
  // What the server held for the sleeper stayed within its bound (plus the
  // frame that went over it, which is never queued).
  EXPECT_LE(stats.peakWriteBufferedBytes, config.hub.maxQueuedBytes + 64 * 1024);
  EXPECT_LE(stats.hub.peakQueuedBytes, config.hub.maxQueuedBytes + 64 * 1024);
  EXPECT_EQ(stats.hub.clientsCutOff, 1u);
  // The sender must not lose its connection because the one it sends to is slow.
  EXPECT_FALSE(sender.closed.has_value());
}

TEST_F(RelayServerTest, ProbeAnswersWithTheSourceAddress) {
  auto& server = startServer();
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    const auto address = boost::asio::ip::make_address(host);
    // Binding to the loopback address itself, with a port from the system, gives an exact source
    // address to compare with the answer.
    boost::asio::ip::udp::socket socket(context_, boost::asio::ip::udp::endpoint(address, 0));
    const RelayProbe::Id id{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};
    const auto request = RelayProbe::encodeRequest(id);
    socket.send_to(boost::asio::buffer(request), {address, *server.probePort()});
    std::array<uint8_t, 256> buffer{};
    boost::asio::ip::udp::endpoint from;
    size_t got = 0;
    bool done = false;
    // The receive must be asynchronous: the server answers on this same thread, so a blocking call
    // would keep it from ever running.
    socket.async_receive_from(boost::asio::buffer(buffer), from, [&](boost::system::error_code ec, size_t n) {
      got = ec ? 0 : n;
      done = true;
    });
    ASSERT_TRUE(serveUntil([&] { return done; }));
    const auto seen = RelayProbe::decodeResponse({buffer.data(), got}, id);
    ASSERT_TRUE(seen.has_value());
    // A socket listening on "::" sees an IPv4 sender as a mapped address such as ::ffff:127.0.0.1.
    // The comparison demands the plain IPv4 form, so a mapped one in the answer would fail here.
    EXPECT_EQ(seen->address(), address);
    EXPECT_EQ(seen->port(), socket.local_endpoint().port());
  }
}

TEST_F(RelayServerTest, PlainHttpAndOtherPathsGetNoRelay) {
  startServer();
  // A non-TLS byte stream fails the handshake and is counted.
  boost::asio::ip::tcp::socket raw(context_);
  // A blocking connect works although the server is not being served yet, because the kernel
  // completes TCP connections for a listening socket by itself.
  raw.connect({boost::asio::ip::make_address("127.0.0.1"), server_->httpsPort()});
  const std::string text = "GET /relay HTTP/1.1\r\nHost: x\r\nUpgrade: halvern-relay\r\n\r\n";
  boost::asio::write(raw, boost::asio::buffer(text));
  ASSERT_TRUE(serveUntil([&] { return server_->stats().handshakesFailed == 1; }));
  // The connection failed during the handshake, so the hub never got a client from it.
  EXPECT_EQ(server_->stats().hub.clients, 0u);
}

}  // namespace
}  // namespace halvern::peer_link::relay
