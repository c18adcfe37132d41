// The TURN client once allocated: refreshes, failures, idle peers, channel
// numbers and deallocation.
#include "browser-webrtc/src/turn/TurnClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "browser-webrtc/tests/TurnClientFixture.hpp"

namespace halvern::browser_webrtc::testing {
namespace {

TEST_F(TurnClientTest, StaleNonceOnChannelBindReissuesAndForbiddenRetriesLater) {
  allocate();
  client_.prepareSend(peer_, now_);
  auto requests = pollAll();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(methodOf(requests[1]), stun::kChannelBind);
  (void)deliver(success(requests[0]));
  // 438 with a new nonce: the ChannelBind goes again, with that nonce.
  EXPECT_EQ(deliver(unauthorized(requests[1], 438, "n2")).kind, TurnInput::Kind::Handled);
  auto again = poll();
  ASSERT_TRUE(again);
  const auto m = Message::parse(*again);
  EXPECT_EQ(m->method(), stun::kChannelBind);
  EXPECT_EQ(text(m->attr(attr::kNonce)->value), "n2");
  EXPECT_TRUE(m->verifyIntegrity(key_));
  // 403: the channel stays unbound, payloads go as Send indications, and
  // the bind is retried 30 s later.
  EXPECT_EQ(deliver(answer(*again, MessageClass::error, [](Writer& w) { errorCode(w, 403); })).kind,
            TurnInput::Kind::Handled);
  ASSERT_EQ(client_.channels().size(), 1u);
  EXPECT_FALSE(client_.channels()[0].bound);
  EXPECT_FALSE(client_.channels()[0].pending);
  std::vector<uint8_t> out(256);
  const auto length = client_.wrap(peer_, asBytes("x"), out);
  ASSERT_TRUE(length);
  EXPECT_EQ(Message::parse(std::span(out).first(*length))->type(), 0x0016);
  EXPECT_EQ(client_.nextTimeout(now_), now_ + 30 * kS);
  now_ += 30 * kS - 1;
  EXPECT_FALSE(poll());
  now_ += 1;
  const auto retry = poll();
  ASSERT_TRUE(retry);
  EXPECT_EQ(methodOf(*retry), stun::kChannelBind);
}

TEST_F(TurnClientTest, RefreshMismatchDropsEverythingAndAllocatesAgain) {
  allocate();
  client_.prepareSend(peer_, now_);
  answerAll();
  ASSERT_TRUE(client_.channels().at(0).bound);
  now_ = 300 * kS;
  client_.prepareSend(peer_, now_);
  const auto refresh = poll();
  ASSERT_TRUE(refresh);
  ASSERT_EQ(methodOf(*refresh), stun::kRefresh);
  EXPECT_EQ(deliver(answer(*refresh, MessageClass::error, [](Writer& w) { errorCode(w, 437); })).kind,
            TurnInput::Kind::Handled);
  EXPECT_EQ(client_.state(), TurnState::Idle);
  EXPECT_FALSE(client_.relayed());
  EXPECT_TRUE(client_.permissions().empty());
  EXPECT_TRUE(client_.channels().empty());
  EXPECT_EQ(client_.nextTimeout(now_), now_);
  const auto allocateAgain = poll();
  ASSERT_TRUE(allocateAgain);
  EXPECT_EQ(methodOf(*allocateAgain), stun::kAllocate);
  // The realm is kept, so the new Allocate is signed at once.
  EXPECT_TRUE(Message::parse(*allocateAgain)->verifyIntegrity(key_));
}

TEST_F(TurnClientTest, RefreshFailuresOtherThanMismatchFailTheClient) {
  struct Case {
    const char* name;
    std::optional<int> code;  // none: no answer at all
  };
  const Case cases[] = {{"500", 500}, {"no ERROR-CODE", 0}, {"given up", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnClientTest::TearDown();
    client_ = TurnClient(server_, "user", "secret", 0, testing::countingRandom());
    now_ = 0;
    allocate();
    now_ = 300 * kS;
    const auto refresh = poll();
    ASSERT_TRUE(refresh);
    if (c.code) {
      const int code = *c.code;
      (void)deliver(answer(*refresh, MessageClass::error, [&](Writer& w) {
        if (code) errorCode(w, code);
      }));
    } else {
      for (uint64_t t = now_; t <= now_ + 16 * kS; t += 100 * kMs) (void)client_.pollTransmit(t, buffer_);
    }
    EXPECT_EQ(client_.state(), TurnState::Failed);
    EXPECT_FALSE(client_.relayed());
  }
}

TEST_F(TurnClientTest, IdlePeersLoseTheirPermissionAndChannel) {
  allocate();
  client_.prepareSend(peer_, now_);
  answerAll();
  // At exactly 300 s idle the records stay; one microsecond later they go.
  // The allocation's and the permission's refreshes are due then too.
  now_ = 300 * kS;
  answerAll();
  EXPECT_EQ(client_.permissions().size(), 1u);
  EXPECT_EQ(client_.channels().size(), 1u);
  EXPECT_EQ(client_.nextTimeout(now_), 300 * kS + 1);
  now_ = 300 * kS + 1;
  (void)pollAll();
  EXPECT_TRUE(client_.permissions().empty());
  EXPECT_TRUE(client_.channels().empty());
  // The next payload asks for a new permission and a new channel number.
  now_ = 301 * kS;
  client_.prepareSend(peer_, now_);
  ASSERT_EQ(client_.channels().size(), 1u);
  EXPECT_EQ(client_.channels()[0].number, 0x4001);
  std::vector<uint16_t> methods;
  for (const auto& r : pollAll()) methods.push_back(methodOf(r));
  EXPECT_NE(std::find(methods.begin(), methods.end(), stun::kCreatePermission), methods.end());
  EXPECT_NE(std::find(methods.begin(), methods.end(), stun::kChannelBind), methods.end());
}

TEST_F(TurnClientTest, PermissionAndChannelRefreshIntervals) {
  allocate(3600);  // keep the allocation refresh out of the way
  client_.prepareSend(peer_, now_);
  answerAll();
  struct Step {
    uint64_t at;
    std::vector<uint16_t> methods;
  };
  // Used every 100 s: permission refreshed at 240 s, channel at 480 s.
  const Step steps[] = {
      {100 * kS, {}},
      {200 * kS, {}},
      {240 * kS, {stun::kCreatePermission}},
      {400 * kS, {}},
      {480 * kS, {stun::kChannelBind, stun::kCreatePermission}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    now_ = s.at;
    client_.prepareSend(peer_, now_);
    std::vector<uint16_t> methods;
    for (const auto& r : pollAll()) {
      methods.push_back(methodOf(r));
      (void)deliver(success(r));
    }
    std::sort(methods.begin(), methods.end());
    auto expected = s.methods;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(methods, expected);
  }
}

TEST_F(TurnClientTest, ChannelNumbersRunOutAfter4096Peers) {
  allocate(3600);
  // 64 channels at a time; each round's peers go idle and are dropped.
  // The binds are left unanswered and are given up, which frees them too.
  uint16_t port = 1;
  for (int round = 0; round < 64; ++round) {
    for (int i = 0; i < 64; ++i) client_.prepareSend(base::SocketAddress(peer_.address(), port++), now_);
    ASSERT_EQ(client_.channels().size(), 64u);
    const uint64_t start = now_;
    while (now_ < start + 302 * kS) {
      (void)pollAll();
      now_ = client_.nextTimeout(now_).value_or(now_ + kS);
      if (client_.state() != TurnState::Allocated) break;
    }
    ASSERT_EQ(client_.state(), TurnState::Allocated);
    for (const auto& r : pollAll()) (void)deliver(success(r));
  }
  EXPECT_EQ(client_.nextChannel(), 0x5000);
  const base::SocketAddress last(peer_.address(), port);
  client_.prepareSend(last, now_);
  EXPECT_TRUE(client_.channels().empty());
  std::vector<uint8_t> out(256);
  const auto length = client_.wrap(last, asBytes("x"), out);
  ASSERT_TRUE(length);
  EXPECT_EQ(Message::parse(std::span(out).first(*length))->type(), 0x0016);
}

TEST_F(TurnClientTest, DeallocationReturnsToIdle) {
  allocate();
  client_.prepareSend(peer_, now_);
  answerAll();
  client_.queueRefresh(0, now_);
  const auto refresh = poll();
  ASSERT_TRUE(refresh);
  EXPECT_EQ(stun::readU32(Message::parse(*refresh)->attr(attr::kLifetime)->value), 0u);
  EXPECT_EQ(deliver(success(*refresh)).kind, TurnInput::Kind::Handled);
  EXPECT_EQ(client_.state(), TurnState::Idle);
  EXPECT_FALSE(client_.relayed());
  // Nothing of the old allocation is kept for the next one.
  EXPECT_TRUE(client_.channels().empty());
  std::vector<uint8_t> out(256);
  EXPECT_FALSE(client_.wrap(peer_, asBytes("x"), out));
}

TEST_F(TurnClientTest, AllocateSuccessWithoutRelayedAddressFails) {
  auto first = poll();
  (void)deliver(unauthorized(*first, 401, "n1"));
  auto second = poll();
  EXPECT_EQ(deliver(answer(*second, MessageClass::success, {}, key_)).kind, TurnInput::Kind::Handled);
  EXPECT_EQ(client_.state(), TurnState::Failed);
}

TEST_F(TurnClientTest, RequestsThatDoNotFitAreNotWritten) {
  std::vector<uint8_t> small(27);  // an Allocate needs 20 + 8 + 8
  EXPECT_FALSE(client_.pollTransmit(0, small));
  std::vector<uint8_t> enough(36);
  EXPECT_TRUE(client_.pollTransmit(500 * kMs, enough));
}

}  // namespace
}  // namespace halvern::browser_webrtc::testing
