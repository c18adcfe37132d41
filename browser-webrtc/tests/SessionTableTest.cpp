// The session table on virtual time, with no socket: a real peer
// connection as the session, and a browser's connectivity checks written
// by hand.
#include "browser-webrtc/src/lib/SessionTable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser-webrtc/src/stack/DtlsTransport.hpp"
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
    auto peer = PeerConnection::make({certificate, 1'000'000, 1'048'576, 262'144, {}, {}, {}, {}});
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


// A browser in the test: hand-written ICE checks (controlling, nominating)
// and the stack's own DTLS client, so that the session really connects.
class SessionConsentTest : public ::testing::Test {
 protected:
  SessionConsentTest()
      : table_({}, [this](const base::SocketAddress& s, const base::SocketAddress& d,
                          std::span<const uint8_t> b) { sent.push_back({s, d, {b.begin(), b.end()}, now}); }) {}

  struct Out {
    base::SocketAddress source;
    base::SocketAddress destination;
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
  };

  void SetUp() override {
    static const auto ours = *stack::Certificate::generate();
    static const auto browsers = *stack::Certificate::generate();
    PeerConnection::Config config{ours, 1'000'000, 1'048'576, 262'144, {}, {}, {}, {}};
    // The table must give up on its own, whatever the stack's consent expiry.
    config.ice.consentExpiryMicros = 600'000'000;
    auto peer = PeerConnection::make(std::move(config));
    ASSERT_TRUE(peer);
    (*peer)->addLocalCandidate(*stack::Candidate::host(kLocal));
    const std::string fingerprint = browsers.fingerprint().toString().substr(8);
    const auto offer = stack::SessionDescription::parse(
        testing::offerText("actpass", fingerprint, std::string(kRemotePwd)) + "a=candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host\r\n");
    ASSERT_TRUE(offer);
    ASSERT_TRUE((*peer)->acceptOffer(*offer, now));
    ufrag_ = (*peer)->ice().localUfrag();
    pwd_ = (*peer)->ice().localPwd();
    auto dtls = stack::DtlsTransport::make(browsers, stack::DtlsTransport::Role::client, (*peer)->localFingerprint(), {});
    ASSERT_TRUE(dtls);
    dtls_ = std::move(*dtls);
    Session session;
    session.peer = std::move(*peer);
    session.createdMicros = now;
    session.remotePassword = std::string(kRemotePwd);
    id = table_.insert(std::move(session));
    // The browser's nominating check, then its DTLS handshake.
    table_.receiveDatagram(kBrowser, kLocal, check(1), now);
    dtls_->start();
    for (int i = 0; i < 300 && !(table_.find(id) && table_.find(id)->connected); ++i) step();
    ASSERT_TRUE(table_.find(id) && table_.find(id)->connected);
  }

  std::vector<uint8_t> check(uint8_t seed) {
    std::vector<uint8_t> out(256);
    stun::TransactionId tid{};
    tid.fill(seed);
    stun::Writer w(out, 0x0001, tid);
    w.attrText(stun::attr::kUsername, ufrag_ + ":Wq8d");
    w.attrU32(stun::attr::kPriority, 1845501695);
    const uint8_t tieBreaker[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    w.attr(stun::attr::kIceControlling, tieBreaker);
    w.attr(stun::attr::kUseCandidate, {});
    w.integrity(std::span(reinterpret_cast<const uint8_t*>(pwd_.data()), pwd_.size()));
    w.fingerprint();
    out.resize(*w.finish());
    return out;
  }
  // The browser's answer to one of the session's requests, signed with `pwd`.
  static std::vector<uint8_t> answer(const std::vector<uint8_t>& request, std::string_view pwd = kRemotePwd,
                                     uint8_t idFlip = 0) {
    std::vector<uint8_t> out(256);
    stun::TransactionId tid{};
    std::copy(request.begin() + 8, request.begin() + 20, tid.begin());
    tid[0] ^= idFlip;
    stun::Writer w(out, 0x0101, tid);
    w.attrXorAddress(stun::attr::kXorMappedAddress, kLocal);
    w.integrity(std::span(reinterpret_cast<const uint8_t*>(pwd.data()), pwd.size()));
    w.fingerprint();
    out.resize(*w.finish());
    return out;
  }

  // 10 ms of virtual time: timers, then the browser takes what was sent.
  void step() {
    now += 10'000;
    (void)table_.runTimers(now, now + 1'000'000);
    while (delivered_ < sent.size()) {
      const Out o = sent[delivered_++];
      if (o.bytes.empty()) continue;
      if (o.bytes[0] >= 20 && o.bytes[0] <= 63) {
        dtls_->handleDatagram(o.bytes);
      } else if (answering && isBindingRequest(o.bytes)) {
        table_.receiveDatagram(kBrowser, kLocal, answer(o.bytes), now);
      }
    }
    dtls_->handleTimeout(now);
    while (auto d = dtls_->pollDatagram()) table_.receiveDatagram(kBrowser, kLocal, *d, now);
  }
  void advance(uint64_t micros) {
    for (const uint64_t end = now + micros; now < end;) step();
  }
  // Binding requests the session sent at or after `from`.
  std::vector<Out> requestsSince(uint64_t from) const {
    std::vector<Out> out;
    for (const auto& o : sent) {
      if (o.at >= from && isBindingRequest(o.bytes)) out.push_back(o);
    }
    return out;
  }

  static constexpr std::string_view kRemotePwd = "gKgm9n0HL2dPzGsKM1kfQbWu";
  uint64_t now = 1'000'000;
  bool answering = true;
  std::vector<Out> sent;
  size_t delivered_ = 0;
  SessionTable table_;
  uint64_t id = 0;
  std::string ufrag_;
  std::string pwd_;
  std::unique_ptr<stack::DtlsTransport> dtls_;
};

TEST_F(SessionConsentTest, AnUnansweredConsentRequestIsRepeatedThenTheSessionIsGivenUp) {
  answering = false;
  const uint64_t silentFrom = now;
  advance(8'000'000);
  const auto requests = requestsSince(silentFrom);
  ASSERT_GE(requests.size(), 3u);
  // The stack's consent request, then copies of it: 500 ms after it, then every 250 ms.
  const auto& first = requests[0];
  EXPECT_EQ(requests[1].bytes, first.bytes);
  EXPECT_EQ(requests[2].bytes, first.bytes);
  EXPECT_NEAR(static_cast<double>(requests[1].at - first.at), 500'000, 10'000);
  EXPECT_NEAR(static_cast<double>(requests[2].at - requests[1].at), 250'000, 10'000);
  EXPECT_EQ(requests[1].destination, kBrowser);

  // Answers that do not count: wrong key, another transaction, another sender.
  const auto latest = requestsSince(silentFrom).back().bytes;
  table_.receiveDatagram(kBrowser, kLocal, answer(latest, "wrong-password-wrong-pw"), now);
  table_.receiveDatagram(kBrowser, kLocal, answer(latest, kRemotePwd, 0xFF), now);
  table_.receiveDatagram(*base::parseSocketAddress("127.0.0.1:5001"), kLocal, answer(latest), now);
  ASSERT_NE(table_.find(id), nullptr);
  EXPECT_TRUE(table_.find(id)->consent.present);
  EXPECT_EQ(table_.stats().consentGivenUp, 0u);

  // Nobody answers: within 30 s of the first unanswered request the session
  // is gone, with one Closed event, and nothing more is sent.
  for (int i = 0; i < 3'000 && table_.find(id); ++i) step();
  ASSERT_EQ(table_.find(id), nullptr);
  EXPECT_LE(now - first.at, 30'100'000u);
  const auto events = table_.takeEvents();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [&](const HostEvent& e) { return e.kind == HostEvent::Kind::Closed && e.session == id; }),
            1);
  const size_t after = sent.size();
  advance(2'000'000);
  EXPECT_EQ(sent.size(), after);
}

TEST_F(SessionConsentTest, AVerifiedAnswerEndsTheRepeatsAndShowsThePeerAlive) {
  answering = false;
  const uint64_t silentFrom = now;
  advance(7'000'000);
  const auto requests = requestsSince(silentFrom);
  ASSERT_GE(requests.size(), 2u);
  (void)table_.takeEvents();
  table_.receiveDatagram(kBrowser, kLocal, answer(requests.back().bytes), now);
  ASSERT_NE(table_.find(id), nullptr);
  EXPECT_FALSE(table_.find(id)->consent.present);
  const auto events = table_.takeEvents();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [&](const HostEvent& e) { return e.kind == HostEvent::Kind::PeerAlive && e.session == id; }));
  // No copy of that request goes out again.
  const uint64_t answeredAt = now;
  advance(1'000'000);
  for (const auto& r : requestsSince(answeredAt + 1)) EXPECT_NE(r.bytes, requests.back().bytes);
}

TEST_F(SessionConsentTest, ADatagramFromAPairNotYetValidatedIsParkedAndReplayed) {
  const auto moved = *base::parseSocketAddress("127.0.0.1:5001");
  // An application-data record that fails its integrity check: DTLS drops it.
  std::vector<uint8_t> record = {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 40};
  record.resize(record.size() + 40, 0xAA);
  // Never heard STUN from there: dropped, not parked.
  table_.receiveDatagram(moved, kLocal, record, now);
  EXPECT_EQ(table_.stats().parked, 0u);
  // A STUN answer from the new address puts the pair among the recent ones;
  // DTLS from it is not taken yet, so it is parked.
  answering = false;
  const uint64_t from = now;
  advance(7'000'000);
  const auto requests = requestsSince(from);
  ASSERT_FALSE(requests.empty());
  table_.receiveDatagram(moved, kLocal, answer(requests.back().bytes), now);
  table_.receiveDatagram(moved, kLocal, record, now);
  EXPECT_EQ(table_.stats().parked, 1u);
  // The browser's check on the new pair validates it: the parked datagram is fed.
  table_.receiveDatagram(moved, kLocal, check(9), now + 100'000);
  EXPECT_EQ(table_.stats().replayed, 1u);
  ASSERT_NE(table_.find(id), nullptr);
  // Parked more than a second before the next accepted STUN datagram: discarded.
  const auto third = *base::parseSocketAddress("127.0.0.1:5003");
  const uint64_t later = now;
  advance(6'000'000);  // a new consent request to answer
  const auto fresh = requestsSince(later);
  ASSERT_FALSE(fresh.empty());
  ASSERT_NE(fresh.back().bytes, requests.back().bytes);
  table_.receiveDatagram(third, kLocal, answer(fresh.back().bytes), now);
  table_.receiveDatagram(third, kLocal, record, now);
  EXPECT_EQ(table_.stats().parked, 2u);
  advance(1'200'000);
  table_.receiveDatagram(third, kLocal, check(10), now);
  EXPECT_EQ(table_.stats().replayed, 1u);
  ASSERT_NE(table_.find(id), nullptr);
  EXPECT_FALSE(table_.find(id)->parked.atMicros);
}
}  // namespace
}  // namespace halvern::browser_webrtc
