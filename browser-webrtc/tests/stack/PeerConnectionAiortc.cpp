// Our answering peer against aiortc, a real WebRTC implementation, over UDP
// on loopback inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "browser-webrtc/tests/stack/EchoSession.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

using namespace std::chrono_literals;
using harness::EchoSession;
using harness::Outcome;

// Starts the Python peer with the mode as its only argument. "ipv6" is the one mode that also
// changes this side, which then binds to an IPv6 address.
EchoSession aiortc(const std::string& mode) {
  return EchoSession(harness::startLinePeer({"/usr/bin/python3",
                                             std::string(HALVERN_SOURCE_DIR) +
                                                 "/browser-webrtc/tests/stack/peers/aiortc_peer.py",
                                             mode}),
                     mode == "ipv6" ? "[::1]:0" : "127.0.0.1:0");
}

class PeerConnectionAiortcTest : public ::testing::Test {
 protected:
  // Runs before the test body calls aiortc(), so the child and the sockets are created inside the
  // private network. A returned string is an error and stops the test.
  void SetUp() override {
    const auto error = harness::enterPrivateNetwork();
    ASSERT_FALSE(error) << *error;
  }
};

TEST_F(PeerConnectionAiortcTest, EchoesOnEveryChannelInBothDtlsRolesAndOverIpv6) {
  for (const std::string mode : {"echo", "passive", "ipv6"}) {
    SCOPED_TRACE(mode);
    EchoSession run = aiortc(mode);
    ASSERT_TRUE(run.driver().ready());
    // Both conditions are needed: the echo verdicts come from the child's lines and the closing of
    // "a" from the peer's events, and either can arrive last.
    const bool finished = run.run(
        [](const Outcome& o) { return o.echoOk.size() == 3 && o.closedLabels.contains("a"); }, 30s);
    ASSERT_FALSE(run.answerError) << run.answerError->message;
    const auto& o = run.outcome();
    EXPECT_TRUE(finished) << o.describe();
    EXPECT_TRUE(o.connected);
    EXPECT_EQ(o.opened.size(), 3u);
    for (const char* label : {"v", "c", "a"}) {
      SCOPED_TRACE(label);
      EXPECT_TRUE(o.echoOk.contains(label) && o.echoOk.at(label));
      // The count is taken on the answering side, while echoOk is the child's own verdict, so both
      // directions are checked.
      EXPECT_EQ(o.received.count(label) ? o.received.at(label) : 0, 5);
    }
    // aiortc closed "a"; the stack saw the stream reset.
    EXPECT_TRUE(o.closedLabels.contains("a"));
    EXPECT_TRUE(run.driver().peer().remoteFingerprint());
    // Each check from aiortc must have passed authentication, not just enough of them to connect.
    EXPECT_EQ(run.driver().peer().ice().stats().requestsRefused, 0u);
    // Datagrams stay within the MTU we promise (about 1200 bytes).
    EXPECT_LE(run.driver().largestTransmit(), 1200u);
  }
}

TEST_F(PeerConnectionAiortcTest, FingerprintMismatchRefusesTheConnection) {
  EchoSession run = aiortc("fingerprint");
  ASSERT_TRUE(run.driver().ready());
  // Waits for this side's end and for the child's result, as either can come first. The return
  // value is not needed, because a timeout shows in the checks below.
  run.run([](const Outcome& o) { return o.ended && !o.result.empty(); }, 30s);
  ASSERT_FALSE(run.answerError) << run.answerError->message;
  const auto& o = run.outcome();
  EXPECT_FALSE(o.connected);
  EXPECT_TRUE(o.ended);
  EXPECT_TRUE(o.opened.empty());
  // The reason has to mention the fingerprint, so a connection that failed for another cause does
  // not pass.
  EXPECT_NE(run.driver().peer().endReason().find("fingerprint"), std::string::npos)
      << run.driver().peer().endReason();
  EXPECT_NE(o.result, "echoed");
}

TEST_F(PeerConnectionAiortcTest, CloseNotifyEndsTheConnection) {
  EchoSession run = aiortc("close");
  ASSERT_TRUE(run.driver().ready());
  run.run([](const Outcome& o) { return o.ended && !o.result.empty(); }, 30s);
  const auto& o = run.outcome();
  EXPECT_TRUE(o.connected);
  // Shows that messages went through before the close, so the end is not a failed start.
  EXPECT_EQ(o.result, "echoed") << o.describe();
  EXPECT_TRUE(o.ended);
  EXPECT_FALSE(run.driver().peer().isAlive());
}

}  // namespace
}  // namespace halvern::browser_webrtc::stack
