// Relays against a real coturn with turnutils_peer behind the relay.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "browser-webrtc/src/turn/RelaySet.hpp"
#include "browser-webrtc/tests/LoopbackPeers.hpp"

namespace halvern::browser_webrtc {
namespace {

// One second in the microseconds that the relay set's times are given in.
constexpr uint64_t kS = 1'000'000;

class RelaySetCoturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "turnserver did not start";
    ASSERT_TRUE(peer_.ready()) << "turnutils_peer did not start";
  }

  // Reads every relay socket and hands datagrams to the set until `done`
  // holds (at most 5 s of real time); time stays at `now`.
  bool pump(uint64_t now, const std::function<bool()>& done) {
    // The limit runs on the real clock because coturn answers in real time, while the set sees
    // only the fixed `now`.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<uint8_t> buffer(2048);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Collected anew each round, so the descriptors match the relays the set holds at that
      // moment.
      std::vector<pollfd> fds;
      for (const auto& r : relays_.relays()) fds.push_back({r.socket().nativeHandle(), POLLIN, 0});
      // Waits at most 50 ms, so `done` and the deadline are looked at again even when nothing
      // arrives.
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (const auto& p : fds) {
        if ((p.revents & POLLIN) == 0) continue;
        // Maps the descriptor back to a relay, and skips it if none owns it any more.
        const auto index = relays_.indexOfSocket(p.fd);
        if (!index) continue;
        const auto got = relays_.relays()[*index].socket().receiveFrom(buffer);
        if (!got) continue;
        // Yields a value only when the datagram carried a peer's payload; the server's other
        // answers just move the client's state on, which is what most callers wait for.
        if (const auto d = relays_.receive(*index, std::span(buffer).first(got->length), got->from, now)) {
          received.push_back({d->source, d->destination, std::string(d->payload.begin(), d->payload.end())});
        }
      }
    }
    return true;
  }

  // The default credential is the one the server accepts; another text makes it refuse the
  // allocation.
  TurnServerEntry entry(std::string credential = "p") const { return {testing::loopback(server_.port()), "u", std::move(credential)}; }

  struct Received {
    base::SocketAddress source, destination;
    std::string payload;
  };
  std::vector<Received> received;
  test_support::CoturnServer server_;
  test_support::TurnEchoPeer peer_;
  boost::asio::io_context io_;
  std::shared_ptr<base::UdpSocket> host_ = *base::UdpSocket::bind(io_, *base::parseSocketAddress("127.0.0.1:0"));
  std::vector<std::optional<base::SocketAddress>> hosts_ = {host_->localEndpoint()};
  std::vector<std::string> lines_;
  // Declared after `io_` and `lines_`, which it refers to, so it is built after them and destroyed
  // before them.
  RelaySet relays_{io_, stun::systemRandom(), [this](std::string_view line) { lines_.emplace_back(line); }};
};

TEST_F(RelaySetCoturnTest, RelaysPayloadsAndReleasesARetiredRelay) {
  const std::vector<TurnServerEntry> entries = {entry()};
  relays_.update(entries, hosts_, 0);
  ASSERT_EQ(relays_.relays().size(), 1u);
  (void)relays_.maintain(hosts_, 0);
  // update() only lists the relay and maintain() opens it; the allocation completes when the
  // answers are read here.
  ASSERT_TRUE(pump(0, [&] { return relays_.relays()[0].client().state() == TurnState::Allocated; }));
  const auto& client = relays_.relays()[0].client();
  // A copy, because it still names the relay in send() after the relay is retired and no longer
  // listed.
  const base::SocketAddress relayed = *client.relayed();

  // What the host takes from it.
  EXPECT_EQ(relays_.relayedAddresses(), std::vector<base::SocketAddress>{relayed});
  const auto candidates = relays_.relayCandidates();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].relayed, relayed);
  EXPECT_EQ(candidates[0].base, relays_.relays()[0].socket().localEndpoint());
  // No address translation lies between the socket and the server on loopback, so the mapped
  // address is the socket's own. Only host 0 exists, hence nothing for 1.
  EXPECT_EQ(relays_.mappedAddressFor(0), candidates[0].base);
  EXPECT_FALSE(relays_.mappedAddressFor(1));

  // A payload out and its echo back, first by Send/Data indication, then
  // over the bound channel.
  for (const std::string payload : {"one", "two", "three"}) {
    SCOPED_TRACE(payload);
    received.clear();
    const auto outcome = relays_.send(relayed, testing::loopback(peer_.port()), std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), 0);
    EXPECT_TRUE(outcome.relayFound);
    EXPECT_TRUE(outcome.payloadSent);
    // Waiting for the echo alone would not do: txns() must be empty too, so that what one payload
    // started is finished before the next is sent.
    ASSERT_TRUE(pump(0, [&] { return !received.empty() && client.txns().empty(); }));
    EXPECT_EQ(received[0].payload, payload);
    EXPECT_EQ(received[0].source, testing::loopback(peer_.port()));
    EXPECT_EQ(received[0].destination, relayed);
  }
  EXPECT_TRUE(client.channels().at(0).bound);
  // Shows that at least one payload really went out over the channel and not as an indication.
  EXPECT_GT(client.stats().channelDataWrapped, 0u);
  // A source that is no relay's relayed address is not ours.
  EXPECT_FALSE(relays_.send(host_->localEndpoint(), testing::loopback(peer_.port()), {}, 0).relayFound);

  // An empty list retires it; it still carries payloads.
  relays_.update({}, hosts_, 10 * kS);
  EXPECT_TRUE(relays_.relays()[0].retired);
  EXPECT_TRUE(relays_.relayedAddresses().empty());
  EXPECT_TRUE(relays_.relayCandidates().empty());
  received.clear();
  const std::string late = "late";
  // Sending at 20 s restarts the idle time, so the release is due after 50 s and not 30 s after
  // the retirement at 10 s.
  EXPECT_TRUE(relays_.send(relayed, testing::loopback(peer_.port()), std::span(reinterpret_cast<const uint8_t*>(late.data()), late.size()), 20 * kS).payloadSent);
  ASSERT_TRUE(pump(20 * kS, [&] { return !received.empty(); }));
  EXPECT_EQ(received[0].payload, "late");

  // 30 s after the last payload it stays; the first pass after that
  // releases the allocation and drops the relay.
  (void)relays_.maintain(hosts_, 50 * kS);
  // At exactly 50 s the relay is still there; one microsecond later it goes.
  ASSERT_EQ(relays_.relays().size(), 1u);
  (void)relays_.maintain(hosts_, 50 * kS + 1);
  EXPECT_TRUE(relays_.relays().empty());
  EXPECT_EQ(relays_.stats().deallocations, 1u);
  // A refresh with lifetime 0 is how TURN gives up an allocation, so the server's log proves that
  // the release arrived.
  EXPECT_TRUE(server_.logShows("refreshed, realm=<t>, username=<u>, lifetime=0")) << server_.log();
  // In TURN, method 0x003 is Allocate and class 0x0100 a success response.
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "turn rx method 0x003 class 0x0100"), lines_.end());
}

TEST_F(RelaySetCoturnTest, WrongCredentialsFailAndBackOff) {
  const std::vector<TurnServerEntry> entries = {entry("wrong")};
  relays_.update(entries, hosts_, 0);
  ASSERT_EQ(relays_.relays().size(), 1u);
  (void)relays_.maintain(hosts_, 0);
  ASSERT_TRUE(pump(0, [&] { return relays_.relays()[0].client().state() == TurnState::Failed; }));
  // The next pass sets the first wait of 10 s; the re-open after it meets
  // the same refusal and the wait doubles.
  (void)relays_.maintain(hosts_, 1 * kS);
  // The wait counts from the pass that noticed the failure, at 1 s, and not from the failure
  // itself: 1 + 10 gives 11.
  ASSERT_EQ(relays_.relays()[0].retryAt, 11 * kS);
  (void)relays_.maintain(hosts_, 11 * kS - 1);
  EXPECT_EQ(relays_.stats().reopens, 0u);
  (void)relays_.maintain(hosts_, 11 * kS);
  EXPECT_EQ(relays_.stats().reopens, 1u);
  // The old failure must be gone before the next pump, which would otherwise end at once on the
  // stale state.
  EXPECT_NE(relays_.relays()[0].client().state(), TurnState::Failed);
  ASSERT_TRUE(pump(11 * kS, [&] { return relays_.relays()[0].client().state() == TurnState::Failed; }));
  (void)relays_.maintain(hosts_, 12 * kS);
  // The pass at 12 s sees the second failure and waits 20 s, which gives 32.
  EXPECT_EQ(relays_.relays()[0].retryAt, 32 * kS);
  EXPECT_EQ(relays_.relays()[0].failures, 2u);
  EXPECT_TRUE(relays_.relayedAddresses().empty());
}

TEST_F(RelaySetCoturnTest, StopReleasesEveryAllocation) {
  const std::vector<TurnServerEntry> entries = {entry()};
  relays_.update(entries, hosts_, 0);
  (void)relays_.maintain(hosts_, 0);
  ASSERT_TRUE(pump(0, [&] { return relays_.relays()[0].client().state() == TurnState::Allocated; }));
  // Drops the relays at once, without the 30 s a retired relay gets and without waiting for the
  // server's answer.
  relays_.stop(kS);
  EXPECT_TRUE(relays_.relays().empty());
  EXPECT_TRUE(server_.logShows("refreshed, realm=<t>, username=<u>, lifetime=0")) << server_.log();
}

}  // namespace
}  // namespace halvern::browser_webrtc
