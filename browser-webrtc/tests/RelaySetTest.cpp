// Relays on a fixed clock against a server that never answers (a silent
// socket on 127.0.0.1), for the rules that need no answers.
#include "browser-webrtc/src/turn/RelaySet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser-webrtc/tests/LoopbackPeers.hpp"
#include "browser-webrtc/tests/TurnTestServer.hpp"

namespace halvern::browser_webrtc {
namespace {

// Times passed to the relays are plain microsecond counts, so a test picks the clock itself and
// never sleeps.
constexpr uint64_t kMs = 1'000;
constexpr uint64_t kS = 1'000'000;

base::SocketAddress addr(std::string_view s) { return *base::parseSocketAddress(s); }

class RelaySetTest : public ::testing::Test {
 protected:
  // Bound so that nothing answers with port-unreachable; never read.
  boost::asio::io_context io_;
  // Port 0 lets the system pick a free port. The declaration order matters: the socket needs io_
  // first, and server_ reads the endpoint of a socket that is already bound.
  std::shared_ptr<base::UdpSocket> silent_ = *base::UdpSocket::bind(io_, addr("127.0.0.1:0"));
  const base::SocketAddress server_ = silent_->localEndpoint();
  std::vector<std::string> lines_;
  // The log callback appends to lines_, which is declared earlier so that it exists before the
  // relays are built and outlives them when the fixture is destroyed.
  RelaySet relays_{io_, testing::countingRandom(), [this](std::string_view line) { lines_.emplace_back(line); }};
  std::vector<std::optional<base::SocketAddress>> hosts_ = {addr("127.0.0.1:5000")};

  // Entries share the one silent server, so two of them differ only by user name or credential.
  TurnServerEntry entry(std::string user = "u", std::string credential = "p") const {
    return {server_, std::move(user), std::move(credential)};
  }
};

TEST_F(RelaySetTest, UnansweredServerBacksOffBeforeEachReopen) {
  const std::vector<TurnServerEntry> entries = {entry()};
  relays_.update(entries, hosts_, 0);
  ASSERT_EQ(relays_.relays().size(), 1u);
  std::vector<uint64_t> failedAt;
  std::vector<uint64_t> reopenedAt;
  uint64_t now = 0;
  TurnState last = TurnState::Idle;
  // The clock jumps straight to the time maintain() asks for, so each failure and each re-open is
  // recorded at its exact due time and can be compared without tolerance.
  while (reopenedAt.size() < 6) {
    const auto next = relays_.maintain(hosts_, now);
    ASSERT_TRUE(next);
    const auto& relay = relays_.relays().at(0);
    // Only the step into Failed counts. A relay stays Failed through its whole wait, and later
    // passes in that wait must not add entries.
    if (relay.client().state() == TurnState::Failed && last != TurnState::Failed) failedAt.push_back(now);
    if (relays_.stats().reopens > reopenedAt.size()) reopenedAt.push_back(now);
    last = relay.client().state();
    // An equal time is allowed, but an earlier one would run the clock backwards.
    ASSERT_GE(*next, now);
    now = *next;
  }
  ASSERT_GE(failedAt.size(), 6u);
  // The client gives up 15.5 s after its first Allocate; the relay waits
  // 10, 20, 40, 80, 120, 120 s before each re-open.
  EXPECT_EQ(failedAt[0], 15'500 * kMs);
  // The wait doubles from 10 s and is capped at 120 s where doubling would give 160 s. Traced from
  // zero: failure at 15.5 s, re-open at 25.5 s, failure at 41 s, re-open at 61 s.
  const uint64_t waits[] = {10 * kS, 20 * kS, 40 * kS, 80 * kS, 120 * kS, 120 * kS};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reopenedAt[i] - failedAt[i], waits[i]);
    // The loop above ends at the sixth re-open, so the last one normally has no following failure
    // to measure.
    if (i + 1 < failedAt.size()) {
      EXPECT_EQ(failedAt[i + 1] - reopenedAt[i], 15'500 * kMs);
    }
  }
  // Re-opening does not reset the count; if it did, the wait could not grow from one failure to
  // the next.
  EXPECT_EQ(relays_.relays().at(0).failures, 6u);
  // Every Allocate (and its retransmissions) made a debug line.
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_[0], "turn tx method 0x003 class 0x0000");
}

TEST_F(RelaySetTest, FailedRelayAlternatesBetweenHostSockets) {
  // Two loopback addresses with the same port: the IP alone then shows which host socket the
  // relay's own socket was opened for.
  hosts_ = {addr("127.0.0.1:5000"), addr("127.0.0.2:5000")};
  const std::vector<TurnServerEntry> entries = {entry()};
  relays_.update(entries, hosts_, 0);
  ASSERT_EQ(relays_.relays().size(), 1u);
  std::vector<size_t> indexes = {relays_.relays()[0].localIndex()};
  std::vector<std::string> ips = {relays_.relays()[0].socket().localEndpoint().address().to_string()};
  uint64_t now = 0;
  while (indexes.size() < 4) {
    const auto next = relays_.maintain(hosts_, now);
    ASSERT_TRUE(next);
    // The vectors start with the first opening, so their size is one more than the re-opens
    // recorded. With one entry, the first re-open is noted when the counter reaches 1.
    if (relays_.stats().reopens >= indexes.size()) {
      indexes.push_back(relays_.relays()[0].localIndex());
      ips.push_back(relays_.relays()[0].socket().localEndpoint().address().to_string());
    }
    now = std::max(*next, now);
  }
  EXPECT_EQ(indexes, (std::vector<size_t>{0, 1, 0, 1}));
  EXPECT_EQ(ips, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2"}));
}

TEST_F(RelaySetTest, HostSocketsOfTheServersKind) {
  struct Case {
    const char* name;
    std::vector<std::optional<base::SocketAddress>> hosts;
    // The position in hosts, counted with the skipped entries: an unreadable socket at 0 and an
    // IPv6 one at 1 still leave the IPv4 loopback host at 2. No value means that open() must fail.
    std::optional<size_t> chosen;
  };
  const Case cases[] = {
      {"loopback server needs a loopback host socket", {addr("10.1.2.3:5000")}, std::nullopt},
      {"unreadable sockets are skipped", {std::nullopt, addr("[::1]:5000"), addr("127.0.0.1:5000")}, 2},
      {"no host sockets", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto relay = Relay::open(io_, entry(), c.hosts, std::nullopt, 0, testing::countingRandom());
    ASSERT_EQ(relay.has_value(), c.chosen.has_value());
    if (relay) {
      EXPECT_EQ(relay->localIndex(), *c.chosen);
      EXPECT_EQ(relay->socket().localEndpoint().address().to_string(), "127.0.0.1");
      // Port 0 would mean an unbound socket; which port was given does not matter.
      EXPECT_NE(relay->socket().localEndpoint().port(), 0);
    }
  }
}

// The limit is eight, and entries are taken in list order, so user7 gets the last relay and user8
// gets none.
TEST_F(RelaySetTest, NineEntriesOpenEightRelays) {
  std::vector<TurnServerEntry> entries;
  for (int i = 0; i < 9; ++i) entries.push_back(entry("user" + std::to_string(i)));
  relays_.update(entries, hosts_, 0);
  ASSERT_EQ(relays_.relays().size(), 8u);
  EXPECT_EQ(relays_.relays()[7].client().username(), "user7");
  // The same list again changes nothing.
  const int fd = relays_.relays()[0].socket().nativeHandle();
  // The same descriptor afterwards is the sign that the first relay kept its socket instead of
  // being opened anew.
  relays_.update(entries, hosts_, kS);
  EXPECT_EQ(relays_.relays().size(), 8u);
  EXPECT_EQ(relays_.relays()[0].socket().nativeHandle(), fd);
}

TEST_F(RelaySetTest, RetiredRelaysAreEvictedOldestFirstForNewEntries) {
  std::vector<TurnServerEntry> entries;
  for (int i = 0; i < 8; ++i) entries.push_back(entry("user" + std::to_string(i)));
  relays_.update(entries, hosts_, 0);
  ASSERT_EQ(relays_.relays().size(), 8u);
  // Activity at different times: user0, first in the list, was active
  // last of all, so user1 and user2 go.
  for (size_t i = 0; i < 8; ++i) {
    auto& client = relays_.at(i).client();
    // prepareSend() is called here for its time stamp. The last activity becomes 100 s for user0
    // and 11 s to 17 s for user1 to user7.
    client.prepareSend(addr("127.0.0.1:9"), i == 0 ? 100 * kS : (10 + i) * kS);
  }
  const std::vector<TurnServerEntry> fresh = {entry("new0"), entry("new1")};
  // None of the old users is in the new list, so all eight retire. That alone frees no place: two
  // must be evicted to stay within eight relays.
  relays_.update(fresh, hosts_, 200 * kS);
  ASSERT_EQ(relays_.relays().size(), 8u);
  std::vector<std::string> users;
  for (const auto& r : relays_.relays()) users.push_back(r.client().username() + (r.retired ? "*" : ""));
  // The star marks a retired relay. Survivors keep their order and the new relays are appended.
  EXPECT_EQ(users, (std::vector<std::string>{"user0*", "user3*", "user4*", "user5*", "user6*", "user7*", "new0",
                                             "new1"}));
}

TEST_F(RelaySetTest, ChangedCredentialRetiresAndOpensAtOnce) {
  const std::vector<TurnServerEntry> first = {entry("u", "old")};
  relays_.update(first, hosts_, 0);
  // Server and user name are unchanged; a different credential alone makes it another entry.
  const std::vector<TurnServerEntry> second = {entry("u", "new")};
  relays_.update(second, hosts_, kS);
  ASSERT_EQ(relays_.relays().size(), 2u);
  EXPECT_TRUE(relays_.relays()[0].retired);
  EXPECT_EQ(relays_.relays()[0].client().credential(), "old");
  EXPECT_FALSE(relays_.relays()[1].retired);
  EXPECT_EQ(relays_.relays()[1].client().credential(), "new");
  // An unallocated retired relay goes at the first pass 30 s after its start.
  (void)relays_.maintain(hosts_, 30 * kS);
  // The limit is exclusive: at exactly 30 s the old relay is still there, and one microsecond
  // later it is gone.
  EXPECT_EQ(relays_.relays().size(), 2u);
  (void)relays_.maintain(hosts_, 30 * kS + 1);
  ASSERT_EQ(relays_.relays().size(), 1u);
  EXPECT_EQ(relays_.relays()[0].client().credential(), "new");
}

TEST_F(RelaySetTest, ForeignSendersAreDropped) {
  const std::vector<TurnServerEntry> entries = {entry()};
  relays_.update(entries, hosts_, 0);
  (void)relays_.maintain(hosts_, 0);
  // The maintain() call at time 0 started the Allocate, so there is a transaction whose ID the
  // reply can carry.
  const auto& tx = relays_.relays()[0].client().txns().at(0);
  std::vector<uint8_t> reply(256);
  stun::Writer w(reply, stun::messageType(stun::kAllocate, stun::MessageClass::error), tx.id);
  testing::errorCode(w, 500);
  reply.resize(*w.finish());
  // The right answer from the wrong port changes nothing.
  EXPECT_FALSE(relays_.receive(0, reply, base::SocketAddress(server_.address(), static_cast<uint16_t>(server_.port() + 1)), 0));
  EXPECT_EQ(relays_.stats().droppedForeign, 1u);
  EXPECT_EQ(relays_.relays()[0].client().state(), TurnState::Allocating);
  // Both calls return false, so the result does not tell a dropped datagram from a handled one;
  // the counter and the client's state do.
  EXPECT_FALSE(relays_.receive(0, reply, server_, 0));
  EXPECT_EQ(relays_.relays()[0].client().state(), TurnState::Failed);
  EXPECT_EQ(lines_.back(), "turn rx method 0x003 class 0x0110");
}

}  // namespace
}  // namespace halvern::browser_webrtc
