// The TURN client against a real coturn, with turnutils_peer echoing behind
// the relay. Traffic stays on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "browser-webrtc/src/stun/ChannelData.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/turn/TurnClient.hpp"
#include "browser-webrtc/tests/LoopbackPeers.hpp"

namespace halvern::browser_webrtc {
namespace {

constexpr uint64_t kS = 1'000'000;

struct Payload {
  base::SocketAddress peer;
  std::string bytes;
  bool channelData = false;
};

// Drives one client over one real socket. Time is virtual: `now` moves only
// when a test moves it; the real waits are bounded socket polls.
class Driver {
 public:
  Driver(TurnClient& client, base::UdpSocket& socket) : client_(client), socket_(socket) {}

  size_t flush(uint64_t now) {
    size_t sent = 0;
    while (const auto length = client_.pollTransmit(now, buffer_)) {
      (void)socket_.send(client_.server(), std::span(buffer_).first(*length));
      ++sent;
    }
    return sent;
  }

  // Flushes and handles datagrams until `done` holds, for at most 5 s.
  bool runUntil(uint64_t now, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    flush(now);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const auto got = testing::receiveWithin(socket_, in_, 50);
      if (!got) continue;
      const auto datagram = std::span<const uint8_t>(in_).first(got->length);
      const auto input = client_.handleInput(datagram, got->from, now);
      if (input.kind == TurnInput::Kind::Data) {
        const auto payload = datagram.subspan(input.offset, input.length);
        received.push_back({input.peer, std::string(payload.begin(), payload.end()), stun::ChannelData::looksLike(datagram)});
      }
      // Checked before polling again: an idle client would allocate anew.
      if (done()) break;
      flush(now);
    }
    return true;
  }

  void sendPayload(const base::SocketAddress& peer, std::string_view text, uint64_t now) {
    client_.prepareSend(peer, now);
    flush(now);
    const auto length = client_.wrap(peer, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out_);
    ASSERT_TRUE(length);
    lastWrapWasChannelData = stun::ChannelData::looksLike(std::span(out_).first(*length));
    (void)socket_.send(client_.server(), std::span(out_).first(*length));
  }

  std::vector<Payload> received;
  bool lastWrapWasChannelData = false;

 private:
  TurnClient& client_;
  base::UdpSocket& socket_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(2048);
  std::vector<uint8_t> in_ = std::vector<uint8_t>(2048);
  std::vector<uint8_t> out_ = std::vector<uint8_t>(2048);
};

class TurnClientCoturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "turnserver did not start";
    ASSERT_TRUE(peer_.ready()) << "turnutils_peer did not start";
    ASSERT_TRUE(socket_->isOpen());
  }

  test_support::CoturnServer server_;
  test_support::TurnEchoPeer peer_;
  boost::asio::io_context io_;
  std::shared_ptr<base::UdpSocket> socket_ = *base::UdpSocket::bind(io_, *base::parseSocketAddress("127.0.0.1:0"));
};

TEST_F(TurnClientCoturnTest, AllocatesRelaysBothWaysRefreshesAndReleases) {
  TurnClient client(testing::loopback(server_.port()), "u", "p", 0);
  Driver driver(client, *socket_);
  uint64_t now = 0;
  ASSERT_TRUE(driver.runUntil(now, [&] { return client.state() != TurnState::Allocating && client.state() != TurnState::Idle; }));
  ASSERT_EQ(client.state(), TurnState::Allocated);
  // The first Allocate drew a 401 and was re-issued with credentials.
  EXPECT_EQ(client.stats().errorResponses, 1u);
  ASSERT_TRUE(client.realm());
  EXPECT_EQ(std::string(client.realm()->begin(), client.realm()->end()), "t");
  ASSERT_TRUE(client.relayed());
  EXPECT_EQ(client.relayed()->address().to_string(), "127.0.0.1");
  EXPECT_EQ(client.mapped(), socket_->localEndpoint());

  // First payload: a Send indication; the echo comes back as a Data
  // indication (the permission is installed by then).
  driver.sendPayload(testing::loopback(peer_.port()), "first", now);
  EXPECT_FALSE(driver.lastWrapWasChannelData);
  ASSERT_TRUE(driver.runUntil(now, [&] { return !driver.received.empty(); }));
  EXPECT_EQ(driver.received[0].bytes, "first");
  EXPECT_EQ(driver.received[0].peer, testing::loopback(peer_.port()));
  ASSERT_TRUE(driver.runUntil(now, [&] { return client.channels().size() == 1 && client.channels()[0].bound; }));
  EXPECT_TRUE(client.permissions().at(0).installed);

  // Once bound: ChannelData both ways.
  driver.received.clear();
  driver.sendPayload(testing::loopback(peer_.port()), "second", now);
  EXPECT_TRUE(driver.lastWrapWasChannelData);
  ASSERT_TRUE(driver.runUntil(now, [&] { return !driver.received.empty(); }));
  EXPECT_EQ(driver.received[0].bytes, "second");
  EXPECT_TRUE(driver.received[0].channelData);

  // Half the lifetime later the allocation is refreshed; the permission and
  // channel were refreshed on the way (240 s and 480 s) and still carry data.
  for (const uint64_t at : {240 * kS, 300 * kS, 480 * kS}) {
    SCOPED_TRACE(at);
    now = at;
    driver.received.clear();
    driver.sendPayload(testing::loopback(peer_.port()), "again", now);
    ASSERT_TRUE(driver.runUntil(now, [&] { return client.txns().empty() && !driver.received.empty(); }));
    EXPECT_EQ(client.state(), TurnState::Allocated);
    EXPECT_EQ(driver.received[0].bytes, "again");
  }
  EXPECT_EQ(client.refreshAt(), 300 * kS + 300 * kS);
  EXPECT_EQ(client.stats().errorResponses, 1u);

  client.queueRefresh(0, now);
  ASSERT_TRUE(driver.runUntil(now, [&] { return client.state() == TurnState::Idle; }));
  EXPECT_FALSE(client.relayed());
  EXPECT_TRUE(server_.logShows("refreshed, realm=<t>, username=<u>, lifetime=0")) << server_.log();
}

TEST_F(TurnClientCoturnTest, WrongCredentialsFail) {
  TurnClient client(testing::loopback(server_.port()), "u", "wrong", 0);
  Driver driver(client, *socket_);
  ASSERT_TRUE(driver.runUntil(0, [&] { return client.state() == TurnState::Failed; }));
  EXPECT_FALSE(client.relayed());
  // The unauthenticated 401, then the refusal(s) of our key.
  EXPECT_GE(client.stats().errorResponses, 2u);
  EXPECT_LE(client.stats().errorResponses, 4u);
}

TEST_F(TurnClientCoturnTest, UnknownUserFails) {
  TurnClient client(testing::loopback(server_.port()), "nobody", "p", 0);
  Driver driver(client, *socket_);
  ASSERT_TRUE(driver.runUntil(0, [&] { return client.state() == TurnState::Failed; }));
}

class TurnClientStaleNonceTest : public ::testing::Test {
 protected:
  test_support::CoturnServer server_{test_support::CoturnServer::Options{1}};
  test_support::TurnEchoPeer peer_;
  boost::asio::io_context io_;
  std::shared_ptr<base::UdpSocket> socket_ = *base::UdpSocket::bind(io_, *base::parseSocketAddress("127.0.0.1:0"));
};

TEST_F(TurnClientStaleNonceTest, StaleNonceReissuesWithTheNewOne) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(peer_.ready());
  TurnClient client(testing::loopback(server_.port()), "u", "p", 0);
  Driver driver(client, *socket_);
  ASSERT_TRUE(driver.runUntil(0, [&] { return client.state() == TurnState::Allocated; }));
  const auto firstNonce = client.nonce();
  // The server's nonce lives 1 s. Keep asking for refreshes (virtual time
  // jumps past each refresh instant) until one draws a 438.
  uint64_t now = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client.nonce() == firstNonce && std::chrono::steady_clock::now() < deadline) {
    now = client.refreshAt();
    ASSERT_TRUE(driver.runUntil(now, [&] { return client.txns().empty(); }));
    ASSERT_EQ(client.state(), TurnState::Allocated);
    // Pace the attempts: nothing else is expected on the socket meanwhile.
    std::vector<uint8_t> idle(64);
    (void)testing::receiveWithin(*socket_, idle, 200);
  }
  ASSERT_NE(client.nonce(), firstNonce) << "no 438 within 10 s";
  EXPECT_GE(client.stats().errorResponses, 2u);  // the first 401 and the 438
  // The new nonce works: a channel to the peer binds and carries data.
  driver.sendPayload(testing::loopback(peer_.port()), "fresh", now);
  ASSERT_TRUE(driver.runUntil(now, [&] { return !driver.received.empty(); }));
  EXPECT_EQ(driver.received[0].bytes, "fresh");
  EXPECT_TRUE(server_.logShows("438")) << server_.log();
}

}  // namespace
}  // namespace halvern::browser_webrtc
