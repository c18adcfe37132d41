/*
 * Drives a TURN client by hand, on a clock the tests set in microseconds, and checks what it sends
 * and what it makes of the replies. A test polls for the next request, builds a reply from those
 * bytes and feeds it back, then looks at the client's state, records and next timeout. Replies
 * copy the transaction id of the request they answer, so a request has to be polled before it can
 * be answered. The cases run from authentication, retransmission and refresh timing to reply
 * matching, permissions, channels and incoming peer data.
 */
#include "browser-webrtc/src/turn/TurnClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "browser-webrtc/tests/TurnClientFixture.hpp"

namespace halvern::browser_webrtc::testing {
namespace {

TEST_F(TurnClientTest, FirstAllocateIsUnauthenticatedThenSignedWithTheLongTermKey) {
  EXPECT_EQ(client_.state(), TurnState::Idle);
  const auto first = poll();
  ASSERT_TRUE(first);
  EXPECT_EQ(client_.state(), TurnState::Allocating);
  const auto m1 = Message::parse(*first);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->type(), 0x0003);
  // The explicit length of 4 keeps the three zero bytes; without it the string would end after
  // \x11. 0x11 is 17, the protocol number of UDP.
  EXPECT_EQ(text(m1->attr(attr::kRequestedTransport)->value), std::string("\x11\0\0\0", 4));
  EXPECT_EQ(stun::readU32(m1->attr(attr::kLifetime)->value), 600u);
  EXPECT_FALSE(m1->attr(attr::kUsername));
  EXPECT_FALSE(m1->attr(attr::kMessageIntegrity));
  EXPECT_FALSE(m1->attr(attr::kFingerprint));

  ASSERT_EQ(deliver(unauthorized(*first, 401, "nonce-1")).kind, TurnInput::Kind::Handled);
  const auto second = poll();
  ASSERT_TRUE(second);
  const auto m2 = Message::parse(*second);
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->type(), 0x0003);
  // A request re-issued after a 401 is a new transaction with a new id, unlike a retransmission,
  // which repeats the old one.
  EXPECT_NE(m2->transactionId(), m1->transactionId());
  EXPECT_EQ(text(m2->attr(attr::kUsername)->value), "user");
  EXPECT_EQ(text(m2->attr(attr::kRealm)->value), "realm");
  EXPECT_EQ(text(m2->attr(attr::kNonce)->value), "nonce-1");
  EXPECT_TRUE(m2->verifyIntegrity(stun::longTermKey("user", "realm", "secret")));
  // A key that differs only in the case of one password letter must not verify, so the check above
  // can't pass for just any key.
  EXPECT_FALSE(m2->verifyIntegrity(stun::longTermKey("user", "realm", "Secret")));
  // Attribute order: the request's own, then USERNAME, REALM, NONCE, MESSAGE-INTEGRITY last.
  std::vector<uint16_t> order;
  // MESSAGE-INTEGRITY covers only what stands before it, so an attribute written after it would go
  // unsigned.
  m2->forEachAttribute([&](const stun::Attribute& a) { order.push_back(a.type); });
  EXPECT_EQ(order, (std::vector<uint16_t>{attr::kRequestedTransport, attr::kLifetime, attr::kUsername, attr::kRealm,
                                          attr::kNonce, attr::kMessageIntegrity}));

  ASSERT_EQ(deliver(allocateSuccess(*second)).kind, TurnInput::Kind::Handled);
  EXPECT_EQ(client_.state(), TurnState::Allocated);
  EXPECT_EQ(client_.relayed(), relayed_);
  EXPECT_EQ(client_.mapped(), addr("127.0.0.1:7000"));
}

// Every row starts with a 401 carrying "n1", then gets one more 401 per listed nonce. A repeated
// nonce fails at once, while a new one buys a re-issue, up to three: n1, n2 and n3 are retried,
// and n4 fails although it is new.
TEST_F(TurnClientTest, RepeatedUnauthorizedAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string_view> nonces;  // of the 401s after the first one
    TurnState end;
  };
  const Case cases[] = {
      // The same nonce again: the credentials were refused.
      {"same nonce fails at once", {"n1"}, TurnState::Failed},
      {"new nonce retries", {"n2"}, TurnState::Allocating},
      {"three re-issues in all", {"n2", "n3"}, TurnState::Allocating},
      {"a fourth 401 fails", {"n2", "n3", "n4"}, TurnState::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own client, since a Failed state or a retry count from the row before
    // would change the result.
    TurnClient client(server_, "user", "secret", 0, testing::countingRandom());
    std::vector<uint8_t> buffer(2048);
    auto length = client.pollTransmit(0, buffer);
    ASSERT_TRUE(length);
    (void)client.handleInput(unauthorized(std::span(buffer).first(*length), 401, "n1"), server_, 0);
    for (const auto nonce : c.nonces) {
      // The re-issued request is due at once, so time stays at 0. It must be polled anew each
      // round because the next 401 has to carry its new id.
      length = client.pollTransmit(0, buffer);
      ASSERT_TRUE(length);
      EXPECT_EQ(client.handleInput(unauthorized(std::span(buffer).first(*length), 401, nonce), server_, 0).kind,
                TurnInput::Kind::Handled);
    }
    EXPECT_EQ(client.state(), c.end);
    if (c.end == TurnState::Allocating) {
      EXPECT_EQ(client.txns().size(), 1u);
      // The first 401 counts too: for n2 and n3 the list holds 2 nonces and authRetries is 3.
      EXPECT_EQ(client.txns()[0].authRetries, c.nonces.size() + 1);
    } else {
      // A failed client sends nothing more.
      EXPECT_FALSE(client.pollTransmit(0, buffer));
      EXPECT_FALSE(client.relayed());
    }
  }
}

// The long-term key is derived from user name, realm and password, and a signed request must also
// repeat the nonce. A 401 that leaves either one unknown gives the client nothing to retry with,
// so it fails on the first answer.
TEST_F(TurnClientTest, UnauthorizedWithoutNonceOrRealmFails) {
  struct Case {
    const char* name;
    bool realm;
    bool nonce;
  };
  const Case cases[] = {{"no nonce", true, false}, {"no realm ever", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnClient client(server_, "user", "secret", 0, testing::countingRandom());
    std::vector<uint8_t> buffer(2048);
    const auto length = client.pollTransmit(0, buffer);
    ASSERT_TRUE(length);
    const auto reply = answer(std::span(buffer).first(*length), MessageClass::error, [&](Writer& w) {
      errorCode(w, 401);
      if (c.realm) w.attrText(attr::kRealm, "realm");
      if (c.nonce) w.attrText(attr::kNonce, "n");
    });
    EXPECT_EQ(client.handleInput(reply, server_, 0).kind, TurnInput::Kind::Handled);
    EXPECT_EQ(client.state(), TurnState::Failed);
  }
}

// The wait doubles from 0.5 s to 1, 2 and 4 s and then stays at 4 s: 3.5 + 4 = 7.5, 7.5 + 4 =
// 11.5, and the last wait ends at 11.5 + 4 = 15.5 s without another send.
TEST_F(TurnClientTest, RetransmissionScheduleOfAnUnansweredAllocate) {
  // Sends at 0, 0.5, 1.5, 3.5, 7.5 and 11.5 s; given up at 15.5 s.
  struct Step {
    uint64_t at;
    bool sends;
    TurnState state;
  };
  const Step steps[] = {
      {0, true, TurnState::Allocating},
      {499 * kMs, false, TurnState::Allocating},
      {500 * kMs, true, TurnState::Allocating},
      {1499 * kMs, false, TurnState::Allocating},
      {1500 * kMs, true, TurnState::Allocating},
      {3500 * kMs, true, TurnState::Allocating},
      {7500 * kMs, true, TurnState::Allocating},
      {11'499 * kMs, false, TurnState::Allocating},
      {11'500 * kMs, true, TurnState::Allocating},
      {15'499 * kMs, false, TurnState::Allocating},
      {15'500 * kMs, false, TurnState::Failed},
  };
  std::optional<stun::TransactionId> id;
  // The steps share one client, so their times must rise. The state is read after the poll, which
  // is the call that is handed the new time.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    now_ = s.at;
    const auto sent = poll();
    EXPECT_EQ(sent.has_value(), s.sends);
    if (sent) {
      // Retransmissions carry the same id.
      const auto sentId = Message::parse(*sent)->transactionId();
      if (id) {
        EXPECT_EQ(sentId, *id);
      }
      id = sentId;
    }
    EXPECT_FALSE(poll());  // one request per due instant
    EXPECT_EQ(client_.state(), s.state);
  }
  EXPECT_EQ(client_.stats().requestsSent, 6u);
  EXPECT_EQ(client_.stats().givenUp, 1u);
  // A failed client has nothing left to wait for, so there is no timeout at all rather than one in
  // the past.
  EXPECT_FALSE(client_.nextTimeout(now_));
}

TEST_F(TurnClientTest, NextTimeoutFollowsTheSchedule) {
  EXPECT_EQ(client_.nextTimeout(5), 5u);  // idle: now
  ASSERT_TRUE(poll());
  // The result is a point in time, not a delay: sent at 0 gives 500 ms, and the resend at 500 ms
  // plus a 1 s wait gives 1500 ms below.
  EXPECT_EQ(client_.nextTimeout(0), 500 * kMs);
  now_ = 500 * kMs;
  ASSERT_TRUE(poll());
  EXPECT_EQ(client_.nextTimeout(now_), 1500 * kMs);
}

// The refresh falls due at half the granted lifetime in whole seconds: 601 / 2 gives 300. An
// answer without LIFETIME counts as 600 s.
TEST_F(TurnClientTest, AllocationLifetimeSetsTheRefresh) {
  struct Case {
    const char* name;
    std::optional<uint32_t> lifetime;
    uint64_t refreshAfter;
  };
  const Case cases[] = {
      {"600 s", 600, 300 * kS},
      {"601 s: integer halving", 601, 300 * kS},
      {"no LIFETIME", std::nullopt, 300 * kS},
      {"3600 s", 3600, 1800 * kS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnClientTest::TearDown();
    client_ = TurnClient(server_, "user", "secret", 0, testing::countingRandom());
    now_ = 0;
    allocate(c.lifetime);
    EXPECT_EQ(client_.nextTimeout(now_), c.refreshAfter);
    now_ = c.refreshAfter - 1;
    EXPECT_FALSE(poll());
    now_ = c.refreshAfter;
    const auto refresh = poll();
    ASSERT_TRUE(refresh);
    const auto m = Message::parse(*refresh);
    EXPECT_EQ(m->type(), 0x0004);
    // The Refresh asks for 600 s again whatever was granted, even in the 3600 s row.
    EXPECT_EQ(stun::readU32(m->attr(attr::kLifetime)->value), 600u);
    EXPECT_TRUE(m->verifyIntegrity(key_));
    // A pending Refresh is not queued twice.
    EXPECT_EQ(client_.nextTimeout(now_), now_ + 500 * kMs);
    // The new lifetime replaces the old one and counts from the answer: 100 s granted puts the
    // next refresh 50 s from now. The answer is signed because an unsigned success would be
    // ignored.
    ASSERT_EQ(deliver(answer(*refresh, MessageClass::success, [](Writer& w) { w.attrU32(attr::kLifetime, 100); }, key_)).kind,
              TurnInput::Kind::Handled);
    EXPECT_EQ(client_.refreshAt(), now_ + 50 * kS);
  }
}

TEST_F(TurnClientTest, SuccessThatFailsIntegrityIsIgnoredAndRetransmitted) {
  auto first = poll();
  ASSERT_TRUE(deliver(unauthorized(*first, 401, "n1")).kind == TurnInput::Kind::Handled);
  auto second = poll();
  // Id and source are right and only the key is wrong, so the integrity check alone decides.
  const auto forged = answer(
      *second, MessageClass::success, [&](Writer& w) { w.attrXorAddress(attr::kXorRelayedAddress, relayed_); },
      stun::longTermKey("user", "realm", "guess"));
  EXPECT_EQ(deliver(forged).kind, TurnInput::Kind::NotTurn);
  const auto unsigned_ = answer(*second, MessageClass::success,
                                [&](Writer& w) { w.attrXorAddress(attr::kXorRelayedAddress, relayed_); });
  EXPECT_EQ(deliver(unsigned_).kind, TurnInput::Kind::NotTurn);
  EXPECT_EQ(client_.state(), TurnState::Allocating);
  // The bad answers left the request pending, so it is resent on the normal schedule with its old
  // id, and a properly signed answer still completes the allocation.
  now_ = 500 * kMs;
  const auto again = poll();
  ASSERT_TRUE(again);
  EXPECT_EQ(Message::parse(*again)->transactionId(), Message::parse(*second)->transactionId());
  EXPECT_EQ(deliver(allocateSuccess(*again)).kind, TurnInput::Kind::Handled);
  EXPECT_EQ(client_.state(), TurnState::Allocated);
}

TEST_F(TurnClientTest, ResponsesMustMatchIdSourceAndASentRequest) {
  const auto first = poll();
  ASSERT_TRUE(first);
  // Right id from another address: not ours (and not consumed).
  const auto reply = unauthorized(*first, 401, "n1");
  // Both parts of the source must equal the server's: here the port differs, on the next line the
  // IP.
  EXPECT_EQ(client_.handleInput(reply, addr("127.0.0.1:3479"), now_).kind, TurnInput::Kind::NotTurn);
  EXPECT_EQ(client_.handleInput(reply, addr("127.0.0.2:3478"), now_).kind, TurnInput::Kind::NotTurn);
  // An id that matches nothing.
  auto other = *first;
  // Byte 19 is the last byte of the 20-byte STUN header and so the last byte of the transaction
  // id.
  other[19] ^= 0xFF;
  EXPECT_EQ(deliver(unauthorized(other, 401, "n1")).kind, TurnInput::Kind::NotTurn);
  EXPECT_EQ(client_.txns().size(), 1u);
  EXPECT_EQ(deliver(reply).kind, TurnInput::Kind::Handled);
  // The re-issued Allocate is queued but not yet sent: an answer to its id
  // is not taken.
  const auto& reissued = client_.txns().at(0);
  ASSERT_EQ(reissued.sends, 0);
  std::vector<uint8_t> fake(1024);
  // This answer is written by hand because the re-issued request has not been polled, so there are
  // no request bytes to build it from.
  Writer w(fake, stun::messageType(stun::kAllocate, MessageClass::error), reissued.id);
  errorCode(w, 500);
  fake.resize(*w.finish());
  EXPECT_EQ(deliver(fake).kind, TurnInput::Kind::NotTurn);
  EXPECT_EQ(client_.state(), TurnState::Allocating);
  // Requests and other junk are not for the client.
  EXPECT_EQ(deliver(*first).kind, TurnInput::Kind::NotTurn);
  // Three bytes are too short even for the 4-byte ChannelData header.
  EXPECT_EQ(deliver(testing::hex("000100")).kind, TurnInput::Kind::NotTurn);
}

// Follows one peer from its first payload to a bound channel. Permissions are kept per IP and
// channels per IP and port, and wrap() changes from Send indications to ChannelData once the bind
// has succeeded.
TEST_F(TurnClientTest, PermissionsChannelsAndWrapping) {
  allocate();
  std::vector<uint8_t> out(2048);
  // Before the first payload: nothing bound, a Send indication.
  client_.prepareSend(peer_, now_);
  ASSERT_EQ(client_.permissions().size(), 1u);
  ASSERT_EQ(client_.channels().size(), 1u);
  EXPECT_EQ(client_.channels()[0].number, 0x4000);
  auto length = client_.wrap(peer_, asBytes("hello"), out);
  ASSERT_TRUE(length);
  const auto send = Message::parse(std::span(out).first(*length));
  ASSERT_TRUE(send);
  EXPECT_EQ(send->type(), 0x0016);
  EXPECT_EQ(stun::decodeXorAddress(send->attr(attr::kXorPeerAddress)->value, send->transactionId()), peer_);
  EXPECT_EQ(text(send->attr(attr::kData)->value), "hello");
  EXPECT_FALSE(send->attr(attr::kMessageIntegrity));

  // CreatePermission comes out first and ChannelBind second; the checks below rely on that order.
  const auto requests = pollAll();
  ASSERT_EQ(requests.size(), 2u);
  const auto permission = Message::parse(requests[0]);
  EXPECT_EQ(permission->type(), 0x0008);
  // The permission names the IP with port 0.
  EXPECT_EQ(stun::decodeXorAddress(permission->attr(attr::kXorPeerAddress)->value, permission->transactionId()),
            addr("127.0.0.1:0"));
  const auto bind = Message::parse(requests[1]);
  EXPECT_EQ(bind->type(), 0x0009);
  // The channel number fills the first two bytes of the value, and the other two are reserved and
  // zero.
  EXPECT_EQ(testing::toHex(bind->attr(attr::kChannelNumber)->value), "40000000");
  EXPECT_EQ(stun::decodeXorAddress(bind->attr(attr::kXorPeerAddress)->value, bind->transactionId()), peer_);

  // ChannelData for a channel still pending is not ours.
  EXPECT_EQ(deliver(testing::hex("4000 0002 6869")).kind, TurnInput::Kind::NotTurn);
  for (const auto& r : requests) EXPECT_EQ(deliver(success(r)).kind, TurnInput::Kind::Handled);
  EXPECT_TRUE(client_.permissions()[0].installed);
  EXPECT_TRUE(client_.channels()[0].bound);

  // Bound: ChannelData both ways.
  length = client_.wrap(peer_, asBytes("hello"), out);
  ASSERT_TRUE(length);
  // Channel 0x4000, length 5, then the payload without padding: 4 + 5 = 9 bytes, one more than the
  // buffer in the next check offers.
  EXPECT_EQ(testing::toHex(std::span(out).first(*length)), "40000005" + testing::toHex(asBytes("hello")));
  EXPECT_FALSE(client_.wrap(peer_, asBytes("hello"), std::span(out).first(8)));  // needs 9
  // The clock moves so that the lastActivity check below can tell this datagram from anything
  // earlier.
  now_ += kS;
  // The last two bytes are padding to a multiple of four. The header says 2, so the reported
  // length is 2 and not 4.
  const auto in = testing::hex("4000 0002 6869 0000");
  const auto got = deliver(in);
  ASSERT_EQ(got.kind, TurnInput::Kind::Data);
  EXPECT_EQ(got.peer, peer_);
  EXPECT_EQ(got.offset, 4u);
  EXPECT_EQ(got.length, 2u);
  EXPECT_EQ(client_.lastActivity(), now_);
  // Another peer on the same IP shares the permission but gets a channel.
  client_.prepareSend(addr("127.0.0.1:40001"), now_);
  EXPECT_EQ(client_.permissions().size(), 1u);
  EXPECT_EQ(client_.channels().size(), 2u);
  EXPECT_EQ(client_.channels()[1].number, 0x4001);
}

TEST_F(TurnClientTest, DataIndications) {
  const auto indication = [&](bool withData, std::string_view peer) {
    std::vector<uint8_t> out(256);
    // Any id will do, since an indication belongs to no request and is not matched against one.
    Writer w(out, stun::messageType(stun::kData, MessageClass::indication), stun::TransactionId{9});
    w.attrXorAddress(attr::kXorPeerAddress, addr(peer));
    if (withData) w.attrText(attr::kData, "payload");
    out.resize(*w.finish());
    return out;
  };
  // While allocating: not ours.
  ASSERT_TRUE(poll());
  EXPECT_EQ(deliver(indication(true, "127.0.0.1:40000")).kind, TurnInput::Kind::NotTurn);
  TurnClientTest::TearDown();
  client_ = TurnClient(server_, "user", "secret", 0, testing::countingRandom());
  allocate();
  // Even when allocated, the client does not take an indication that has a peer address but no
  // DATA.
  EXPECT_EQ(deliver(indication(false, "127.0.0.1:40000")).kind, TurnInput::Kind::NotTurn);
  // For IPv6 the address is XORed with the transaction id as well as the magic cookie, so this
  // also checks that the id goes into the decoding.
  const auto bytes = indication(true, "[2001:db8::5]:9");
  const auto got = deliver(bytes);
  ASSERT_EQ(got.kind, TurnInput::Kind::Data);
  EXPECT_EQ(got.peer, addr("[2001:db8::5]:9"));
  // Offset and length point into the datagram that was passed in, so its bytes must still be there
  // when the payload is read.
  EXPECT_EQ(text(std::span(bytes).subspan(got.offset, got.length)), "payload");
}

}  // namespace
}  // namespace halvern::browser_webrtc::testing
