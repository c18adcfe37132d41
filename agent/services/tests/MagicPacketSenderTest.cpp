// Our magic packet on the wire, inside a network namespace of the test's
// own (a veth pair on 192.0.2.0/24), against the one `wakeonlan` sends.
#include "agent/services/MagicPacket.hpp"

#include <gtest/gtest.h>

#include "agent/services/NeighborWaker.hpp"
#include "agent/services/linux/SystemInterfaces.hpp"
#include "test-support/PacketCapture.hpp"
#include "test-support/PrivateNetwork.hpp"

namespace halvern::agent::services {
namespace {

using namespace std::chrono_literals;

class MagicPacketSenderTest : public ::testing::Test {
 protected:
  // The namespace has to be entered first, so that the veth pair is created inside it. A fatal
  // failure here makes GoogleTest skip the test body.
  void SetUp() override {
    auto error = test_support::enterPrivateNetwork();
    ASSERT_FALSE(error) << *error;
    error = test_support::addVethPair("hvwake0", "192.0.2.1/24", "hvwake1", "192.0.2.2/24");
    ASSERT_FALSE(error) << *error;
  }
};

TEST_F(MagicPacketSenderTest, OurPacketEqualsWakeonlans) {
  test_support::PacketCapture capture("hvwake1", "udp dst port 9", "udp.payload");
  // The capture listens on the far end of the pair and has to be running before the first send, or
  // that packet would be missed.
  ASSERT_TRUE(capture.ready());

  const auto mac = MACAddress::parse("aa:bb:cc:dd:ee:ff");
  ASSERT_TRUE(mac);
  const auto to = IPv4::parse("192.0.2.255");
  ASSERT_TRUE(to);
  // One copy, so that the next captured line after it is the packet of the other tool. The capture
  // takes port 9, so MagicPacket::port has to be 9 for this to show up.
  ASSERT_TRUE(MagicPacketSender::send(MagicPacket::make(*mac), *to, MagicPacket::port, 1));
  const auto ours = capture.next();
  ASSERT_TRUE(ours);

  test_support::RunOptions options;
  options.timeout = 10s;
  const auto result = test_support::run({"wakeonlan", "-i", "192.0.2.255", "-p", "9", "aa:bb:cc:dd:ee:ff"}, options);
  ASSERT_TRUE(result.ok()) << result.output;
  const auto theirs = capture.next();
  ASSERT_TRUE(theirs);
  EXPECT_EQ(*ours, *theirs);
  // The capture gives the payload as hex text, two digits a byte: 102 * 2 = 204.
  EXPECT_EQ(ours->size(), 204u);
}

TEST_F(MagicPacketSenderTest, CopiesGoOneHundredMillisecondsApart) {
  test_support::PacketCapture capture("hvwake1", "udp dst port 9", "frame.time_relative");
  ASSERT_TRUE(capture.ready());
  std::vector<uint64_t> pauses;
  const auto mac = MACAddress::parse("02:00:00:00:00:01");
  // The pause callback records the wait and also really sleeps, because the captured times below
  // depend on real time.
  ASSERT_TRUE(MagicPacketSender::send(MagicPacket::make(*mac), *IPv4::parse("192.0.2.255"), 9, 3,
                                      [&](uint64_t micros) {
                                        pauses.push_back(micros);
                                        std::this_thread::sleep_for(std::chrono::microseconds(micros));
                                      }));
  // Three copies need two pauses; nothing waits after the last one.
  EXPECT_EQ(pauses, (std::vector<uint64_t>{100'000, 100'000}));
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    auto line = capture.next();
    ASSERT_TRUE(line) << i;
    times.push_back(std::stod(*line));
  }
  // Capture times are in seconds. The bound is 5 ms below the 100 ms pause to leave room for
  // jitter, and with no upper bound a slow machine still passes.
  EXPECT_GE(times[1] - times[0], 0.095);
  EXPECT_GE(times[2] - times[1], 0.095);
}

TEST_F(MagicPacketSenderTest, WakerSendsOnlyToThisMachinesNetworks) {
  const auto interfaces = systemInterfaces();
  const auto local = LocalNetwork::broadcasts(interfaces);
  EXPECT_TRUE(local.contains(*IPv4::parse("192.0.2.255")));
  for (const auto& record : interfaces) EXPECT_NE(record.name, "lo");

  test_support::PacketCapture capture("hvwake1", "udp dst port 9", "udp.payload");
  ASSERT_TRUE(capture.ready());
  uint64_t now = 1'000'000'000;
  NeighborWaker waker(
      systemInterfaces,
      [](std::span<const uint8_t> packet, IPv4 to) { return MagicPacketSender::send(packet, to, 9, 1); },
      [&] { return now; });
  // The order matters: a foreign network is refused before the limit is touched, so the next call
  // still goes out, and the one after it is refused since now stands still.
  EXPECT_EQ(waker.wake("aa:bb:cc:dd:ee:ff", "198.51.100.255"), WakeInstruction::Refusal::notLocal);
  EXPECT_EQ(waker.wake("aa:bb:cc:dd:ee:ff", "192.0.2.255"), std::nullopt);
  EXPECT_EQ(waker.wake("aa:bb:cc:dd:ee:ff", "192.0.2.255"), WakeInstruction::Refusal::rateLimited);
  const auto first = capture.next();
  ASSERT_TRUE(first);
  // 24 hex digits are 12 bytes: the six FF bytes and the first copy of the MAC address.
  EXPECT_EQ(first->substr(0, 24), "ffffffffffffaabbccddeeff");
  // Nothing else went out: the refused wakes sent nothing.
  EXPECT_FALSE(capture.next(300ms));
}

}  // namespace
}  // namespace halvern::agent::services
