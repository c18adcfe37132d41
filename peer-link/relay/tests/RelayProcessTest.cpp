// The relay as its own process (halvern-relay), with clients in this one.
#include <utility>  // before Asio, for g++ 12
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>
#include <nettle/eddsa.h>

#include <sys/wait.h>

#include <regex>

#include "peer-link/PeerLinkSecretKey.hpp"
#include "peer-link/linux/RelayClient.hpp"
#include "peer-link/relay/RelayProtocol.hpp"
#include "peer-link/relay/tests/RelayTestSupport.hpp"

namespace halvern::peer_link::relay {
namespace {

using detail::RelayClient;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Starts a fresh relay process for each test on a port the system picks, and learns that port from
// the line the program prints. Tests may therefore stop or freeze their relay without disturbing
// one another.
class RelayProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate_ = testing::makeTestCertificate(folder_);
    ASSERT_TRUE(certificate_.ok);
    test_support::ChildOptions options;
    // Standard output is piped because the port is read from it; error output goes straight
    // through to the test's own.
    options.stdoutTo = test_support::ChildOptions::Output::pipe;
    options.stderrTo = test_support::ChildOptions::Output::inherit;
    relay_ = test_support::ChildProcess({HALVERN_RELAY_PROGRAM, "--listen", "127.0.0.1", "--https-port", "0",
                                         "--probe-port", "0", "--cert", certificate_.certificateFile, "--key",
                                         certificate_.privateKeyFile},
                                        options);
    ASSERT_TRUE(relay_.started()) << relay_.error();
    // Reading the line also serves as the wait for the relay to come up. A line containing "https
    // port 40123" gives 40123 for port_.
    const auto line = relay_.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*line, match, std::regex("https port (\\d+)"))) << *line;
    port_ = static_cast<uint16_t>(std::stoi(match[1]));
  }

  // Speaks the protocol by hand, blocking: TLS, upgrade, then the proof
  // made by `sign` over the challenge; answers the server's next frame.
  std::optional<RelayFrame> proveByHand(const std::function<base::Bytes(const RelayFrame&)>& proof) {
    asio::io_context io;
    asio::ssl::context ssl(asio::ssl::context::tls_client);
    // The context loads no system roots, so the test certificate is the only one the handshake
    // accepts.
    ssl.load_verify_file(certificate_.certificateFile);
    ssl.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, ssl);
    stream.next_layer().expires_after(std::chrono::seconds(10));
    stream.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    stream.handshake(asio::ssl::stream_base::client);
    // 11 is Beast's way of writing HTTP/1.1, the version that has the Upgrade mechanism.
    http::request<http::empty_body> request(http::verb::get, "/relay", 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::upgrade, "halvern-relay");
    request.set(http::field::connection, "Upgrade");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.body_limit(0);
    http::read(stream, buffer, parser);
    EXPECT_EQ(parser.get().result(), http::status::switching_protocols);
    RelayFrameReader reader(1 << 16);
    const auto data = buffer.data();
    // Reading the response may take in bytes that follow its header, and after the switch those
    // already belong to the framed protocol. They go to the frame reader first; without this the
    // start of the challenge could be lost.
    reader.push({static_cast<const uint8_t*>(data.data()), data.size()});
    // Empties the reader before it touches the socket, since one read may bring several frames or
    // only part of one. Blocking for more bytes while a whole frame is waiting could hang.
    const auto nextFrame = [&]() -> std::optional<RelayFrame> {
      for (;;) {
        auto frame = reader.next();
        if (!frame) {
          return std::nullopt;
        }
        if (*frame) {
          return std::move(**frame);
        }
        std::array<uint8_t, 4096> chunk{};
        beast::error_code ec;
        const size_t n = stream.read_some(asio::buffer(chunk), ec);
        if (ec) {
          return std::nullopt;
        }
        reader.push({chunk.data(), n});
      }
    };
    const auto challenge = nextFrame();
    if (!challenge || challenge->type != RelayFrameType::challenge) {
      return std::nullopt;
    }
    asio::write(stream, asio::buffer(proof(*challenge)));
    return nextFrame();
  }

  test_support::ScratchFolder folder_{"relay-process-test"};
  testing::TestCertificate certificate_;
  test_support::ChildProcess relay_;
  uint16_t port_ = 0;
};

// Builds the encoded proof for a challenge. The corruption comes after signing, so the frame
// itself stays well formed and only the signature check can fail.
base::Bytes proofFrame(const PeerLinkSecretKey& key, const RelayFrame& challenge, bool corrupt) {
  const auto message = relayProofMessage(challenge.payload);
  RelayFrame proof{RelayFrameType::proof, key.publicKey().bytes(), base::Bytes(kRelaySignatureSize)};
  ed25519_sha512_sign(key.publicKey().bytes().data(), key.secretBytes().data(), message.size(), message.data(),
                      proof.payload.data());
  if (corrupt) {
    proof.payload[0] ^= 1;
  }
  return encodeRelayFrame(proof);
}

TEST_F(RelayProcessTest, TheProofOfTheKeyDecides) {
  const auto key = PeerLinkSecretKey::generate();
  struct Case {
    const char* name;
    bool corrupt;
    RelayFrameType answer;
  };
  const std::vector<Case> cases = {
      {"right signature", false, RelayFrameType::accepted},
      {"one bit off", true, RelayFrameType::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer =
        proveByHand([&](const RelayFrame& challenge) { return proofFrame(key, challenge, c.corrupt); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type, c.answer);
  }
  // A signature over another challenge (replayed) is refused as well.
  std::optional<RelayFrame> firstChallenge;
  // A complete, accepted style of exchange, run to keep its challenge for the replay below.
  ASSERT_TRUE(proveByHand([&](const RelayFrame& challenge) {
    firstChallenge = challenge;
    return proofFrame(key, challenge, false);
  }));
  // The key and the signature are genuine, but this connection was given a challenge of its own.
  // The relay has to check the proof against that one, or a recorded proof would admit whoever
  // repeats it.
  const auto replay = proveByHand([&](const RelayFrame&) { return proofFrame(key, *firstChallenge, false); });
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->type, RelayFrameType::refused);
}

TEST_F(RelayProcessTest, ForwardsBetweenClientsAndStopsCleanlyOnSigterm) {
  asio::io_context io;
  struct Peer {
    PeerLinkSecretKey key = PeerLinkSecretKey::generate();
    std::shared_ptr<RelayClient> client;
    std::vector<base::Bytes> received;
    bool closed = false;
  };
  // Declared after `io`, so the clients are destroyed before the context they run on. The handlers
  // keep pointers to these two objects.
  Peer alice, bob;
  for (Peer* peer : {&alice, &bob}) {
    RelayClient::Handlers handlers;
    handlers.onReceive = [peer](const RelayKey&, base::ByteView payload) {
      // The handler is given only a view of the payload, so the bytes are copied for the checks
      // further down.
      peer->received.emplace_back(payload.begin(), payload.end());
    };
    handlers.onClosed = [peer](const std::string&) { peer->closed = true; };
    peer->client = RelayClient::create(io, {"https://127.0.0.1:" + std::to_string(port_), certificate_.certificateFile},
                                       peer->key, handlers);
    bool connected = false;
    peer->client->connect([&connected](std::expected<void, std::string> r) {
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
      connected = true;
    });
    // The clients make progress only while the context is served, so each connect is served to its
    // end before the next peer starts.
    ASSERT_TRUE(testing::serveUntil(io, [&] { return connected; }));
  }
  for (int i = 0; i < 50; ++i) {
    // Every byte of a packet is its index, so the comparison below catches reordering as well as
    // damaged or mixed-up payloads.
    alice.client->send(bob.key.publicKey().bytes(), base::Bytes(1200, static_cast<uint8_t>(i)));
  }
  ASSERT_TRUE(testing::serveUntil(io, [&] { return bob.received.size() == 50; }));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(bob.received[static_cast<size_t>(i)], base::Bytes(1200, static_cast<uint8_t>(i)));
  }
  EXPECT_TRUE(alice.received.empty());

  relay_.signal(SIGTERM);
  const auto status = relay_.waitFor(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  // WIFEXITED is false for a process that a signal killed. The relay must therefore have handled
  // SIGTERM and returned 0 by itself.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  // The clients hear the relay is gone.
  EXPECT_TRUE(testing::serveUntil(io, [&] { return alice.closed && bob.closed; }));
}

TEST_F(RelayProcessTest, ASilentRelayIsNoticedAndAnAnsweringOneIsKept) {
  asio::io_context io;
  RelayClient::Config config{"https://127.0.0.1:" + std::to_string(port_), certificate_.certificateFile};
  // Pings go out every 100 ms against a silence bound of one second, so about ten may go
  // unanswered before the client gives up.
  config.keepAliveMicros = 100'000;
  config.silenceMicros = 1'000'000;
  std::optional<std::string> closed;
  RelayClient::Handlers handlers;
  handlers.onClosed = [&closed](const std::string& reason) { closed = reason; };
  auto client = RelayClient::create(io, config, PeerLinkSecretKey::generate(), handlers);
  bool connected = false;
  client->connect([&connected](std::expected<void, std::string> r) { connected = r.has_value(); });
  ASSERT_TRUE(testing::serveUntil(io, [&] { return connected; }));
  // The relay answers the pings: well past the silence bound, still there.
  EXPECT_FALSE(testing::serveUntil(io, [&] { return closed.has_value(); }, std::chrono::milliseconds(1500)));
  // Frozen, it answers nothing.
  relay_.signal(SIGSTOP);
  // A stopped process keeps its sockets open, and the kernel still acknowledges data for it. The
  // client sees neither an error nor an end of stream, so only the missing answers can tell it.
  const bool noticed = testing::serveUntil(io, [&] { return closed.has_value(); }, std::chrono::seconds(10));
  // The process is resumed before the assertion, because a failing ASSERT leaves the test at once
  // and would leave the relay frozen.
  relay_.signal(SIGCONT);
  ASSERT_TRUE(noticed);
  EXPECT_EQ(*closed, "relay silent");
}

}  // namespace
}  // namespace halvern::peer_link::relay
