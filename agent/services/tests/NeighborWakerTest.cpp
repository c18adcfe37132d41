/*
 * Checks the path of a wake request from two texts to a sent packet. WakeInstruction::check()
 * turns the texts into addresses and tests the broadcast address against the local networks,
 * WakeRateLimiter then decides by time, and after that NeighborWaker calls its send callback.
 * Interfaces, sending and clock are passed in as callbacks, so the tests need no network and move
 * the time by hand in microseconds. LocalNetwork derives the local broadcast addresses from
 * interface records.
 */
#include "agent/services/NeighborWaker.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace halvern::agent::services {
namespace {

using Refusal = WakeInstruction::Refusal;
constexpr uint64_t kSecond = 1'000'000;

// Both helpers read the optional without a check, so pass them valid literals only.
IPv4 ip(const char* text) { return *IPv4::parse(text); }
MACAddress mac(const char* text) { return *MACAddress::parse(text); }

TEST(WakeInstructionTest, Check) {
  const std::set<IPv4> local{ip("192.168.1.255")};
  struct Case {
    const char* mac;
    const char* broadcast;
    std::optional<Refusal> refusal;
  };
  const Case cases[] = {
      {"zz:bb:cc:dd:ee:ff", "192.168.1.255", Refusal::badRequest},
      {"aa:bb:cc:dd:ee:ff", "10.0.0", Refusal::badRequest},
      {"zz", "10.0.0", Refusal::badRequest},
      {"aa:bb:cc:dd:ee:ff", "255.255.255.255", std::nullopt},  // on any network
      {"aa:bb:cc:dd:ee:ff", "192.168.1.255", std::nullopt},
      {"aa:bb:cc:dd:ee:ff", "192.168.2.255", Refusal::notLocal},  // another subnet
      {"aa:bb:cc:dd:ee:ff", "192.168.1.20", Refusal::notLocal},   // a unicast address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mac) + " " + c.broadcast);
    const auto checked = WakeInstruction::check(c.mac, c.broadcast, local);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.refusal);
    } else {
      ASSERT_TRUE(checked);
      EXPECT_EQ(checked->broadcast, ip(c.broadcast));
    }
  }
}

TEST(WakeInstructionTest, RefusalTexts) {
  EXPECT_EQ(refusalText(Refusal::badRequest), "bad_request");
  EXPECT_EQ(refusalText(Refusal::notLocal), "not_local");
  EXPECT_EQ(refusalText(Refusal::rateLimited), "rate_limited");
  EXPECT_EQ(refusalText(Refusal::sendFailed), "send_failed");
}

TEST(WakeRateLimiterTest, PerTargetAndPerMinute) {
  WakeRateLimiter limiter;
  const uint64_t t0 = 1'000 * kSecond;
  const auto a = mac("02:00:00:00:00:01");
  EXPECT_TRUE(limiter.allow(a, t0));
  EXPECT_FALSE(limiter.allow(a, t0 + 14 * kSecond));
  // The 15 s count from the last allowed wake: the refusal at 14 s did not restart them, and at
  // exactly 15 s the target is free again.
  EXPECT_TRUE(limiter.allow(a, t0 + 15 * kSecond));  // 15 s after the first

  // Seven targets within a minute: the seventh is refused.
  WakeRateLimiter minute;
  // Six different targets at t0 to t0 + 5 s, so the per-target rule stays out of play and the
  // count per minute is tested.
  for (int i = 0; i < 6; ++i) {
    MACAddress target = a;
    target.bytes[5] = static_cast<uint8_t>(10 + i);
    EXPECT_TRUE(minute.allow(target, t0 + static_cast<uint64_t>(i) * kSecond)) << i;
  }
  MACAddress seventh = a;
  seventh.bytes[5] = 99;
  const auto before = minute;
  EXPECT_FALSE(minute.allow(seventh, t0 + 30 * kSecond));
  EXPECT_EQ(minute.recent, before.recent);  // a refusal records nothing
  EXPECT_TRUE(minute.allow(seventh, t0 + 60 * kSecond));  // the first wake left the window
}

TEST(WakeRateLimiterTest, ClockSetBackKeepsEntries) {
  WakeRateLimiter limiter;
  const auto a = mac("02:00:00:00:00:01");
  EXPECT_TRUE(limiter.allow(a, 100 * kSecond));
  // The stored wake at 100 s now lies 50 s in the future. It still blocks, so turning the clock
  // back does not lift the limit.
  EXPECT_FALSE(limiter.allow(a, 50 * kSecond));
}

class NeighborWakerTest : public ::testing::Test {
 protected:
  // The callbacks read members declared below waker_, so they must not run before the whole
  // fixture is built.
  NeighborWaker waker_{[this] { return interfaces_; },
                       [this](std::span<const uint8_t> packet, IPv4 to) {
                         // The span is just a view, so the bytes are copied to outlive the call.
                         // The attempt is recorded even when sendWorks_ makes it fail.
                         sent_.emplace_back(std::vector<uint8_t>(packet.begin(), packet.end()), to);
                         return sendWorks_;
                       },
                       [this] { return now_.load(); }};
  std::vector<InterfaceRecord> interfaces_{{"eth0", mac("02:00:00:00:00:aa"), ip("192.0.2.255")}};
  std::vector<std::pair<std::vector<uint8_t>, IPv4>> sent_;
  bool sendWorks_ = true;
  std::atomic<uint64_t> now_{1'000 * kSecond};
};

TEST_F(NeighborWakerTest, SendsTheMagicPacketToTheCheckedAddress) {
  EXPECT_EQ(waker_.wake("aa:bb:cc:dd:ee:ff", "192.0.2.255"), std::nullopt);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second, ip("192.0.2.255"));
  EXPECT_EQ(sent_[0].first.size(), 102u);
  EXPECT_EQ(sent_[0].first[6], 0xaa);
}

TEST_F(NeighborWakerTest, RefusalsBeforeTheLimitDoNotCount) {
  // Twenty refusals, far more than the six wakes allowed in a minute, and the valid wake after
  // them still goes out.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(waker_.wake("ff:ff:ff:ff:ff:ff", "192.0.2.255"), Refusal::badRequest);
    EXPECT_EQ(waker_.wake("aa:bb:cc:dd:ee:ff", "198.51.100.255"), Refusal::notLocal);
  }
  EXPECT_EQ(waker_.wake("aa:bb:cc:dd:ee:ff", "192.0.2.255"), std::nullopt);
  EXPECT_EQ(waker_.wake("aa:bb:cc:dd:ee:ff", "192.0.2.255"), Refusal::rateLimited);
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(NeighborWakerTest, AFailedSendStillBlocksTheTarget) {
  sendWorks_ = false;
  EXPECT_EQ(waker_.wake("aa:bb:cc:dd:ee:ff", "255.255.255.255"), Refusal::sendFailed);
  sendWorks_ = true;
  // The failed attempt used up the target's turn: 14 s later it is still blocked, and one more
  // second makes it 15 s and free.
  now_ += 14 * kSecond;
  EXPECT_EQ(waker_.wake("aa:bb:cc:dd:ee:ff", "255.255.255.255"), Refusal::rateLimited);
  now_ += kSecond;
  EXPECT_EQ(waker_.wake("aa:bb:cc:dd:ee:ff", "255.255.255.255"), std::nullopt);
}

TEST(LocalNetworkTest, WakeAddressAndBroadcasts) {
  const std::vector<InterfaceRecord> records{
      {"eth0", mac("02:00:00:00:00:01"), ip("192.0.2.255")},
      {"wlan0", mac("02:00:00:00:00:02"), std::nullopt},  // IPv6 only
      {"tun0", std::nullopt, ip("10.8.0.255")},
  };
  struct Case {
    std::optional<std::string> primary;
    std::optional<WakeAddress> expected;
  };
  const Case cases[] = {
      {"eth0", WakeAddress{mac("02:00:00:00:00:01"), ip("192.0.2.255")}},
      {"wlan0", std::nullopt},  // no broadcast address
      {"tun0", std::nullopt},   // no link-layer address
      {"eth9", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primary.value_or("none"));
    EXPECT_EQ(LocalNetwork::wakeAddress(c.primary, records), c.expected);
  }
  // tun0 counts here though it has no link-layer address; wlan0 adds nothing because it has no
  // broadcast address.
  EXPECT_EQ(LocalNetwork::broadcasts(records), (std::set<IPv4>{ip("192.0.2.255"), ip("10.8.0.255")}));
  EXPECT_TRUE(LocalNetwork::broadcasts({}).empty());
}

}  // namespace
}  // namespace halvern::agent::services
