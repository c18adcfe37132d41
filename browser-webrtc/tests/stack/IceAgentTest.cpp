/*
 * Exercises an IceAgent in the controlled role without sockets or a clock. STUN messages built by
 * ControllingPeer go in through handleStun, time is a microsecond count that the tests pass in,
 * and the agent's packets come out through pollTransmit. Most of the fixture's tests either
 * inspect the first exchange step by step or call connect to reach a selected pair and then let
 * time pass, restart or send further checks. Each message is signed with the password of the side
 * that receives the request, so which key is used matters throughout.
 */
#include "browser-webrtc/src/stack/IceAgent.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"
#include "browser-webrtc/src/stun/XorAddress.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

// The span does not own the bytes, so the string has to outlive it. A literal passed here becomes
// a temporary that lasts until the end of the full expression, which is enough for a direct call.
std::span<const uint8_t> bytesOf(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Counter bytes: predictable transaction ids and credentials.
stun::RandomSource counterRandom() {
  // The counter is shared by all copies of the returned function, so bytes continue across calls:
  // a first request for three bytes gets 1, 2, 3 and the next starts at 4. After 255 it wraps to
  // 0.
  auto state = std::make_shared<uint8_t>(1);
  return [state](std::span<uint8_t> out) {
    for (auto& b : out) b = (*state)++;
  };
}

const base::SocketAddress kLocal = *base::parseSocketAddress("127.0.0.1:4000");
const base::SocketAddress kRemote = *base::parseSocketAddress("127.0.0.1:5000");
const base::SocketAddress kOther = *base::parseSocketAddress("127.0.0.2:5001");
// The peer's credentials: the agent signs its checks with this password, whereas checks from the
// peer are signed with the agent's localPwd.
constexpr const char* kRemoteUfrag = "Wq8d";
constexpr const char* kRemotePwd = "gKgm9n0HL2dPzGsKM1kfQbWu";

// The controlling side as a browser plays it: checks with USERNAME,
// ICE-CONTROLLING, USE-CANDIDATE, PRIORITY, integrity and fingerprint.
struct ControllingPeer {
  // The defaults describe a valid nominating check, so a test changes only the property it is
  // about.
  struct Options {
    bool useCandidate = true;
    bool integrity = true;
    bool fingerprint = true;
    bool controlled = false;  // claim the controlled role too
    std::string password;     // empty: the agent's real one
    std::string username;     // empty: "<agent ufrag>:<ours>"
  };
  static std::vector<uint8_t> request(const IceAgent& agent, const stun::TransactionId& id, Options o) {
    std::array<uint8_t, 256> buffer{};
    stun::Writer w(buffer, stun::messageType(stun::kBinding, stun::MessageClass::request), id);
    // The receiver's fragment comes first, so a check sent to the agent starts with the agent's
    // own.
    w.attrText(stun::attr::kUsername, o.username.empty() ? agent.localUfrag() + ":" + kRemoteUfrag : o.username);
    w.attr(0xC057, std::array<uint8_t, 4>{0, 1, 0, 0});  // GOOG-NETWORK-INFO, to be ignored
    w.attr(o.controlled ? stun::attr::kIceControlled : stun::attr::kIceControlling,
           std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
    // USE-CANDIDATE is a flag: its presence nominates the pair and it has no value.
    if (o.useCandidate) w.attr(stun::attr::kUseCandidate, std::span<const uint8_t>{});
    w.attrU32(stun::attr::kPriority, 0x6e001eff);
    const std::string pwd = o.password.empty() ? agent.localPwd() : o.password;
    // Integrity covers the attributes before it and FINGERPRINT has to be the last attribute, so
    // these two calls must stay at the end and in this order.
    if (o.integrity) w.integrity(bytesOf(pwd));
    if (o.fingerprint) w.fingerprint();
    auto n = w.finish();
    // Only the bytes that finish reports are copied, not the zeros that fill the rest of the
    // buffer.
    std::vector<uint8_t> out(buffer.begin(), buffer.begin() + *n);
    return out;
  }
  // Builds the peer's answer to a check from the agent. It must repeat that check's transaction id
  // and be signed with the password the check was signed with, which is the peer's; tests pass
  // another one to forge an answer or to follow a restart.
  static std::vector<uint8_t> success(const stun::TransactionId& id, const base::SocketAddress& mapped,
                                      const std::string& pwd = kRemotePwd) {
    std::array<uint8_t, 256> buffer{};
    stun::Writer w(buffer, stun::messageType(stun::kBinding, stun::MessageClass::success), id);
    w.attrXorAddress(stun::attr::kXorMappedAddress, mapped);
    w.integrity(bytesOf(pwd));
    w.fingerprint();
    auto n = w.finish();
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + *n);
  }
};

// Applies one change to the defaults inside an expression, which lets the tables of cases below
// state just what differs.
template <typename F>
ControllingPeer::Options options(F&& change) {
  ControllingPeer::Options o;
  change(o);
  return o;
}

class IceAgentTest : public ::testing::Test {
 protected:
  // No remote candidate is added here: a test either adds one or lets the agent learn it from the
  // source of a check.
  IceAgentTest() : agent_(IceAgent::Config{}, counterRandom()) {
    agent_.addLocalCandidate(*Candidate::host(kLocal));
    agent_.setRemoteCredentials(kRemoteUfrag, kRemotePwd, now_);
  }

  // Empties the queue in sending order. Tests rely on that order: after an accepted check, element
  // 0 is the response and element 1 the agent's own check.
  std::vector<Transmit> drain() {
    std::vector<Transmit> out;
    while (auto t = agent_.pollTransmit()) out.push_back(std::move(*t));
    return out;
  }

  // Checks one transmit: a Binding request of ours, integrity with the
  // peer's password, FINGERPRINT last.
  static stun::TransactionId expectOurCheck(const Transmit& t) {
    const auto m = stun::Message::parse(t.contents);
    EXPECT_TRUE(m);
    // The failure is already recorded, so an all-zero id is returned just to avoid reading a
    // message that did not parse.
    if (!m) return {};
    EXPECT_EQ(m->messageClass(), stun::MessageClass::request);
    EXPECT_TRUE(m->verifyIntegrity(bytesOf(kRemotePwd)));
    EXPECT_TRUE(m->verifyFingerprint());
    EXPECT_TRUE(m->attr(stun::attr::kIceControlled));
    EXPECT_TRUE(m->attr(stun::attr::kPriority));
    const auto user = m->attr(stun::attr::kUsername);
    EXPECT_TRUE(user);
    return m->transactionId();
  }

  // Runs the peer's nominating check and answers our triggered check.
  void connect(const base::SocketAddress& from) {
    const stun::TransactionId id{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const auto req = ControllingPeer::request(agent_, id, {});
    // Asks first whether the agent claims the datagram, then hands it over, so both calls are
    // covered for the request and for the response.
    ASSERT_TRUE(agent_.accepts(from, kLocal, req));
    agent_.handleStun(from, kLocal, req, now_);
    auto out = drain();
    // An assertion in a helper leaves only the helper, so a test that needs the connection has to
    // check the state itself.
    ASSERT_EQ(out.size(), 2u);  // the response and a triggered check
    const auto ours = expectOurCheck(out[1]);
    // The answer arrives 10 ms after the check, and later tests continue from this moved time.
    now_ += 10'000;
    const auto resp = ControllingPeer::success(ours, kLocal);
    ASSERT_TRUE(agent_.accepts(from, kLocal, resp));
    agent_.handleStun(from, kLocal, resp, now_);
  }

  IceAgent agent_;
  // Microseconds, moved forward only by the tests.
  uint64_t now_ = 1'000'000;
};

TEST_F(IceAgentTest, AnswersNominatingCheckAndConnects) {
  // This is the address the check will come from, so the source is already known and no
  // peer-reflexive candidate is counted at the end.
  agent_.addRemoteCandidate(*Candidate::parse("candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host"));
  const stun::TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto req = ControllingPeer::request(agent_, id, {});
  agent_.handleStun(kRemote, kLocal, req, now_);
  const auto out = drain();
  ASSERT_EQ(out.size(), 2u);
  // The response: same transaction, XOR-MAPPED-ADDRESS of the source,
  // integrity with our password, FINGERPRINT.
  EXPECT_EQ(out[0].source, kLocal);
  EXPECT_EQ(out[0].destination, kRemote);
  const auto resp = stun::Message::parse(out[0].contents);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->messageClass(), stun::MessageClass::success);
  EXPECT_EQ(resp->transactionId(), id);
  EXPECT_TRUE(resp->verifyIntegrity(bytesOf(agent_.localPwd())));
  EXPECT_TRUE(resp->verifyFingerprint());
  const auto mapped = resp->attr(stun::attr::kXorMappedAddress);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(stun::decodeXorAddress(mapped->value, id), kRemote);
  // The triggered check, then the answer to it selects the pair.
  const auto ours = expectOurCheck(out[1]);
  // The peer's nomination alone does not connect: the agent's own check on the pair has to be
  // answered first.
  EXPECT_EQ(agent_.state(), IceAgent::State::checking);
  agent_.handleStun(kRemote, kLocal, ControllingPeer::success(ours, kLocal), now_ + 20'000);
  EXPECT_EQ(agent_.state(), IceAgent::State::connected);
  ASSERT_TRUE(agent_.selected());
  EXPECT_EQ(agent_.selected()->remote, kRemote);
  // The check left at now_ and its answer came at now_ + 20'000, so the difference is the round
  // trip.
  EXPECT_EQ(agent_.selected()->rttMicros, 20'000u);
  EXPECT_EQ(agent_.stats().peerReflexiveLearned, 0u);
  // State changes are queued and come out oldest first, so checking is still delivered although
  // state() already says connected.
  EXPECT_EQ(agent_.pollStateChange(), IceAgent::State::checking);
  EXPECT_EQ(agent_.pollStateChange(), IceAgent::State::connected);
}

TEST_F(IceAgentTest, LearnsPeerReflexiveCandidate) {
  // No remote candidate at all (mDNS names are skipped): the check's
  // source becomes one.
  EXPECT_FALSE(agent_.addRemoteCandidate(*Candidate::parse("candidate:1 1 udp 1 abc.local 5000 typ host")));
  // TCP candidates are turned down too, which leaves the agent without any remote candidate before
  // the check arrives.
  EXPECT_FALSE(agent_.addRemoteCandidate(*Candidate::parse("candidate:1 1 tcp 1 127.0.0.1 9 typ host")));
  connect(kOther);
  EXPECT_EQ(agent_.stats().peerReflexiveLearned, 1u);
  ASSERT_TRUE(agent_.selected());
  EXPECT_EQ(agent_.selected()->remote, kOther);
  // Data is accepted on the validated pair only.
  const std::vector<uint8_t> dtls{22, 254, 253};
  // The same bytes get two different results, so the address pair alone decides here.
  EXPECT_TRUE(agent_.accepts(kOther, kLocal, dtls));
  EXPECT_FALSE(agent_.accepts(kRemote, kLocal, dtls));
}

TEST_F(IceAgentTest, RefusesUnauthenticatedChecks) {
  struct Case {
    const char* name;
    ControllingPeer::Options options;
  };
  const Case cases[] = {
      {"wrong password", options([](auto& o) { o.password = "wrongwrongwrongwrongwrong"; })},
      {"no integrity", options([](auto& o) { o.integrity = false; })},
      {"another ufrag", options([](auto& o) { o.username = "nope:Wq8d"; })},
      {"ufrag prefix only", options([](auto& o) { o.username = "x"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const stun::TransactionId id{7};
    const auto req = ControllingPeer::request(agent_, id, c.options);
    agent_.handleStun(kRemote, kLocal, req, now_);
    // A refused check gets neither a response nor a triggered check.
    EXPECT_TRUE(drain().empty());
  }
  // The counter adds up over the loop, so all four cases must have been counted as refused.
  EXPECT_EQ(agent_.stats().requestsRefused, 2u + 2u);
  // A corrupted fingerprint is refused too.
  auto req = ControllingPeer::request(agent_, stun::TransactionId{8}, {});
  // FINGERPRINT is the last attribute, so flipping a bit in the last byte spoils it alone and
  // leaves the integrity value correct.
  req.back() ^= 1;
  agent_.handleStun(kRemote, kLocal, req, now_);
  EXPECT_TRUE(drain().empty());
  // None of the refused checks moved the agent on, although each of them carried USE-CANDIDATE.
  EXPECT_EQ(agent_.state(), IceAgent::State::checking);
}

TEST_F(IceAgentTest, ControlledPeerGetsRoleConflict) {
  const stun::TransactionId id{3};
  agent_.handleStun(kRemote, kLocal, ControllingPeer::request(agent_, id, options([](auto& o) { o.controlled = true; })), now_);
  const auto out = drain();
  // The error is the only packet: a check with a conflicting role triggers no check in return.
  ASSERT_EQ(out.size(), 1u);
  const auto m = stun::Message::parse(out[0].contents);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->messageClass(), stun::MessageClass::error);
  const auto code = m->attr(stun::attr::kErrorCode);
  ASSERT_TRUE(code);
  // The attribute holds the hundreds in its third byte and the rest in its fourth, so 4 and 87
  // give 4 * 100 + 87 = 487.
  EXPECT_EQ(code->value[2] * 100 + code->value[3], 487);
}

TEST_F(IceAgentTest, OrdinaryChecksRetransmitThenFail) {
  agent_.addRemoteCandidate(*Candidate::parse("candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host"));
  agent_.handleTimeout(now_);
  auto out = drain();
  ASSERT_EQ(out.size(), 1u);
  const auto id = expectOurCheck(out[0]);
  // Same transaction each time, the gap doubling from 250 ms up to the cap.
  const uint64_t gaps[] = {250'000, 500'000, 1'000'000, 1'600'000, 1'600'000, 1'600'000};
  for (const uint64_t gap : gaps) {
    SCOPED_TRACE(gap);
    // With a single pair there is no other timer, so the next timeout must be exactly the end of
    // this gap.
    ASSERT_EQ(agent_.nextTimeout(), now_ + gap);
    now_ += gap;
    agent_.handleTimeout(now_);
    out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(expectOurCheck(out[0]), id);
  }
  // The seventh send also gets a full 1.6 s to be answered. After that, 8.15 s from the start,
  // nothing is sent and no timer remains.
  now_ += 1'600'000;
  agent_.handleTimeout(now_);
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(agent_.nextTimeout());
}

TEST_F(IceAgentTest, ConsentFreshness) {
  connect(kRemote);
  ASSERT_EQ(agent_.state(), IceAgent::State::connected);
  // Unanswered consent: disconnected after 8 s, failed after 30 s, and
  // then nothing more is sent.
  uint64_t consents = 0;
  const uint64_t start = now_;
  // Time jumps from one timeout to the next, so 30 s pass without waiting. If the agent had no
  // timer before failing, the assertion ends the loop.
  while (agent_.state() != IceAgent::State::failed) {
    const auto next = agent_.nextTimeout();
    ASSERT_TRUE(next);
    now_ = *next;
    agent_.handleTimeout(now_);
    for (const auto& t : drain()) {
      expectOurCheck(t);
      EXPECT_EQ(t.destination, kRemote);
      ++consents;
    }
    if (now_ - start < 8'000'000) {
      EXPECT_EQ(agent_.state(), IceAgent::State::connected);
    }
  }
  EXPECT_GE(now_ - start, 30'000'000u);
  // One extra microsecond allows for a timer that fires just past the limit.
  EXPECT_LE(now_ - start, 30'000'001u);
  // Intervals of 4 to 6 s over 30 s.
  EXPECT_GE(consents, 5u);
  // Sending every 6 s gives 5 checks in 30 s and sending every 4 s gives 7, so the upper bound
  // leaves room for one more.
  EXPECT_LE(consents, 8u);
  // After consent is lost there must be no address pair left to send data on.
  EXPECT_FALSE(agent_.dataPath());
}

TEST_F(IceAgentTest, ConsentAnswerRecoversFromDisconnected) {
  connect(kRemote);
  stun::TransactionId last{};
  uint64_t lastSent = 0;
  // Several consent checks can go unanswered before the state changes, so the loop keeps the id
  // and the sending time of the newest.
  while (agent_.state() != IceAgent::State::disconnected) {
    now_ = *agent_.nextTimeout();
    agent_.handleTimeout(now_);
    for (const auto& t : drain()) {
      last = expectOurCheck(t);
      lastSent = now_;
    }
  }
  // A response with the wrong key does nothing; the right one recovers.
  agent_.handleStun(kRemote, kLocal, ControllingPeer::success(last, kLocal, "wrongwrongwrongwrongwrong"), now_);
  EXPECT_EQ(agent_.state(), IceAgent::State::disconnected);
  agent_.handleStun(kRemote, kLocal, ControllingPeer::success(last, kLocal), now_ + 3000);
  EXPECT_EQ(agent_.state(), IceAgent::State::connected);
  // The round trip counts from the sending of the answered check, not from the disconnect. If that
  // check left 2 s before the disconnect, the value is 2'003'000.
  EXPECT_EQ(agent_.selected()->rttMicros, now_ + 3000 - lastSent);
}

TEST_F(IceAgentTest, RestartRenewsCredentialsAndKeepsPathUntilRenominated) {
  connect(kRemote);
  const std::string oldUfrag = agent_.localUfrag();
  const std::string oldPwd = agent_.localPwd();
  // Built before the restart, because request reads the agent's credentials at the time of the
  // call.
  const auto oldCheck = ControllingPeer::request(agent_, stun::TransactionId{4}, {});
  agent_.restart("NewU", "newpasswordnewpassword12", now_);
  EXPECT_NE(agent_.localUfrag(), oldUfrag);
  EXPECT_NE(agent_.localPwd(), oldPwd);
  EXPECT_EQ(agent_.localUfrag().size(), 8u);
  EXPECT_EQ(agent_.localPwd().size(), 24u);
  // Checks with the old credentials are no longer ours; data still flows
  // on the old path.
  EXPECT_FALSE(agent_.accepts(kRemote, kLocal, oldCheck));
  EXPECT_TRUE(agent_.accepts(kRemote, kLocal, std::vector<uint8_t>{23, 254, 253}));
  EXPECT_EQ(agent_.state(), IceAgent::State::connected);
  EXPECT_EQ(agent_.dataPath()->second, kRemote);
  // The peer nominates a new path with the new credentials.
  const auto req = ControllingPeer::request(agent_, stun::TransactionId{5},
                                            options([&](auto& o) { o.username = agent_.localUfrag() + ":NewU"; }));
  // The username names both new fragments, and with no password given the request was signed with
  // the agent's renewed one.
  agent_.handleStun(kOther, kLocal, req, now_);
  auto out = drain();
  ASSERT_EQ(out.size(), 2u);
  // Parsed by hand because expectOurCheck verifies with the peer's old password, while this check
  // must be signed with the new one.
  const auto m = stun::Message::parse(out[1].contents);
  ASSERT_TRUE(m && m->verifyIntegrity(bytesOf("newpasswordnewpassword12")));
  agent_.handleStun(kOther, kLocal, ControllingPeer::success(m->transactionId(), kLocal, "newpasswordnewpassword12"),
                    now_ + 1000);
  // Only now, with the agent's check on the new path answered, does the selection leave the old
  // path.
  EXPECT_EQ(agent_.selected()->remote, kOther);
}

TEST(IceAgentPairingTest, ChecksLeaveFromEachCandidatesBase) {
  // Host, server-reflexive (sharing the host's base) and relayed local
  // candidates against IPv4 and IPv6 remotes: one check per distinct
  // (base, remote) of the same IP version.
  IceAgent agent(IceAgent::Config{}, counterRandom());
  const auto host = *base::parseSocketAddress("192.0.2.10:4000");
  const auto mapped = *base::parseSocketAddress("198.51.100.7:62000");
  const auto relayed = *base::parseSocketAddress("203.0.113.5:50000");
  agent.addLocalCandidate(*Candidate::host(host));
  // Its base is the host address, so a check for it would repeat the host candidate's and must not
  // appear separately.
  agent.addLocalCandidate(*Candidate::serverReflexive(mapped, host));
  // A relayed candidate is its own base, so its checks leave from the relayed address and not from
  // the host address given beside it.
  agent.addLocalCandidate(*Candidate::relayed(relayed, host));
  agent.addLocalCandidate(*Candidate::host(*base::parseSocketAddress("[2001:db8::10]:4000")));
  agent.setRemoteCredentials(kRemoteUfrag, kRemotePwd, 0);
  EXPECT_TRUE(agent.addRemoteCandidate(*Candidate::parse("candidate:1 1 udp 2122260223 192.0.2.20 5000 typ host")));
  EXPECT_TRUE(agent.addRemoteCandidate(*Candidate::parse("candidate:2 1 udp 2122260223 2001:db8::20 5000 typ host")));
  // Same address and port as the first candidate under another foundation, hence a duplicate.
  EXPECT_FALSE(agent.addRemoteCandidate(*Candidate::parse("candidate:3 1 udp 2122260223 192.0.2.20 5000 typ host")));
  // The second field is the component, and a candidate for component 2 is refused.
  EXPECT_FALSE(agent.addRemoteCandidate(*Candidate::parse("candidate:4 2 udp 2122260223 192.0.2.21 5001 typ host")));
  // A set, so retransmissions of one check count once.
  std::set<std::pair<std::string, std::string>> checked;
  // Twenty steps of 50 ms, which gives checks that are spread over time the chance to leave.
  for (uint64_t now = 0; now < 1'000'000; now += 50'000) {
    agent.handleTimeout(now);
    while (auto t = agent.pollTransmit()) {
      const auto m = stun::Message::parse(t->contents);
      ASSERT_TRUE(m && m->messageClass() == stun::MessageClass::request);
      checked.emplace(base::formatSocketAddress(t->source), base::formatSocketAddress(t->destination));
    }
  }
  // Three IPv4 bases against one IPv4 remote and one IPv6 base against one IPv6 remote make four
  // pairs. The server-reflexive one shares the host's base, which leaves three.
  const std::set<std::pair<std::string, std::string>> expected{
      {"192.0.2.10:4000", "192.0.2.20:5000"},
      {"203.0.113.5:50000", "192.0.2.20:5000"},
      {"[2001:db8::10]:4000", "[2001:db8::20]:5000"},
  };
  EXPECT_EQ(checked, expected);
}

}  // namespace
}  // namespace halvern::browser_webrtc::stack
