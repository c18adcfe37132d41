// The session table on virtual time, with no socket: a real peer
// connection as the session, and a browser's connectivity checks written
// by hand.
#include "browser-webrtc/src/lib/SessionTable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"
#include "browser-webrtc/tests/HostHarness.hpp"

namespace halvern::browser_webrtc {
namespace {

using stack::PeerConnection;

const base::SocketAddress kLocal = *base::parseSocketAddress("127.0.0.1:4000");
const base::SocketAddress kBrowser = *base::parseSocketAddress("127.0.0.1:5000");

struct Sent {
  base::SocketAddress source;
  base::SocketAddress destination;
  std::vector<uint8_t> bytes;
};

bool isBindingRequest(const std::vector<uint8_t>& b) { return b.size() >= 20 && b[0] == 0x00 && b[1] == 0x01; }

class SessionTableTest : public ::testing::Test {
 protected:
  SessionTableTest()
      : table_({}, [this](const base::SocketAddress& s, const base::SocketAddress& d,
                          std::span<const uint8_t> b) { sent.push_back({s, d, {b.begin(), b.end()}}); },
               [this](std::string_view line) { lines.emplace_back(line); }) {}

  void SetUp() override {
    static const auto certificate = *stack::Certificate::generate();
    auto peer = PeerConnection::make({certificate, 1'000'000, 1'048'576, 262'144, {}, {}, {}});
    ASSERT_TRUE(peer);
    (*peer)->addLocalCandidate(*stack::Candidate::host(kLocal));
    const auto offer = stack::SessionDescription::parse(
        testing::offerText() + "a=candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host\r\n");
    ASSERT_TRUE(offer);
    ASSERT_TRUE((*peer)->acceptOffer(*offer, now));
    ufrag_ = (*peer)->ice().localUfrag();
    pwd_ = (*peer)->ice().localPwd();
    Session session;
    session.peer = std::move(*peer);
    session.createdMicros = now;
    session.remotePassword = "gKgm9n0HL2dPzGsKM1kfQbWu";
    id = table_.insert(std::move(session));
  }

  // A browser's check on (kBrowser -> kLocal), as a controlling agent writes it.
  std::vector<uint8_t> browserCheck(uint8_t seed, const std::string& ufrag = {}) {
    std::vector<uint8_t> out(256);
    stun::TransactionId tid{};
    tid.fill(seed);
    stun::Writer w(out, 0x0001, tid);
    w.attrText(stun::attr::kUsername, (ufrag.empty() ? ufrag_ : ufrag) + ":Wq8d");
    w.attrU32(stun::attr::kPriority, 1845501695);
    const uint8_t tieBreaker[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    w.attr(stun::attr::kIceControlling, tieBreaker);
    w.attr(stun::attr::kUseCandidate, {});
    w.integrity(std::span(reinterpret_cast<const uint8_t*>(pwd_.data()), pwd_.size()));
    w.fingerprint();
    out.resize(*w.finish());
    return out;
  }

  // Runs the timers over `micros` of virtual time in 10 ms steps.
  void advance(uint64_t micros) {
    for (const uint64_t end = now + micros; now < end; now += 10'000) (void)table_.runTimers(now, now + 1'000'000);
  }
  size_t copiesOf(const std::vector<uint8_t>& bytes, size_t from) const {
    size_t n = 0;
    for (size_t i = from; i < sent.size(); ++i) n += sent[i].bytes == bytes;
    return n;
  }

  uint64_t now = 1'000'000;
  std::vector<Sent> sent;
  std::vector<std::string> lines;
  SessionTable table_;
  uint64_t id = 0;
  std::string ufrag_;
  std::string pwd_;
};

TEST_F(SessionTableTest, AProbeIsSentAgainOnceWhenTheBrowsersCheckArrives) {
  advance(300'000);
  // The stack's own checks went out towards the offered candidate.
  std::optional<std::vector<uint8_t>> probe;
  for (const auto& s : sent) {
    if (isBindingRequest(s.bytes) && s.source == kLocal && s.destination == kBrowser) probe = s.bytes;
  }
  ASSERT_TRUE(probe);
  const size_t before = sent.size();
  table_.receiveDatagram(kBrowser, kLocal, browserCheck(1), now);
  // The latest probe on the pair goes out again, unchanged, once.
  EXPECT_EQ(copiesOf(*probe, before), 1u);
  EXPECT_EQ(table_.stats().probeResends, 1u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "probe again 127.0.0.1:4000 -> 127.0.0.1:5000"), lines.end());
  // A second check of the browser on the pair sends no copy of it.
  const size_t second = sent.size();
  table_.receiveDatagram(kBrowser, kLocal, browserCheck(2), now + 1'000);
  EXPECT_EQ(copiesOf(*probe, second), 0u);
  EXPECT_EQ(table_.stats().probeResends, 1u);
  // The browser now knows the pair: it is listed as the session's.
  ASSERT_NE(table_.find(id), nullptr);
  EXPECT_EQ(table_.find(id)->recentPairs[0], std::make_pair(kBrowser, kLocal));
}

TEST_F(SessionTableTest, DatagramsNoSessionTakesAreDroppedAndNothingIsParkedForAStranger) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t SessionTable::Stats::*counter;
  };
  // First bytes: 0..3 STUN, 20..63 DTLS, the rest of no kind a peer takes.
  const Case cases[] = {
      {"empty", {}, &SessionTable::Stats::unparsed},
      {"unknown first byte", {0x80, 1, 2, 3}, &SessionTable::Stats::unparsed},
      {"turn channel data", {0x40, 0x00, 0x00, 0x01, 9}, &SessionTable::Stats::unparsed},
      {"check for another ufrag", browserCheck(3, "zzzz"), &SessionTable::Stats::unclaimedStun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = table_.stats().*c.counter;
    table_.receiveDatagram(kBrowser, kLocal, c.bytes, now);
    EXPECT_EQ(table_.stats().*c.counter, before + 1);
  }
  // A DTLS record from an address the session never heard STUN from.
  const std::vector<uint8_t> dtls = {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  table_.receiveDatagram(*base::parseSocketAddress("127.0.0.1:6000"), kLocal, dtls, now);
  EXPECT_EQ(table_.stats().parked, 0u);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "rx stun " + std::to_string(cases[3].bytes.size()) +
                          " bytes 127.0.0.1:5000 -> 127.0.0.1:4000: session None"),
            lines.end());
  EXPECT_EQ(table_.size(), 1u);
}

TEST_F(SessionTableTest, ASessionThatNeverConnectsGoesAfterTwentySeconds) {
  advance(19'900'000);
  EXPECT_EQ(table_.size(), 1u);
  advance(200'000);
  EXPECT_EQ(table_.size(), 0u);
  const auto events = table_.takeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, HostEvent::Kind::Closed);
  EXPECT_EQ(events[0].session, id);
}

}  // namespace
}  // namespace halvern::browser_webrtc
