// Our answering peer against headless Chromium, driven by playwright-core,
// over UDP on loopback. The test process moves into a network namespace of
// its own first, so Chromium (its child) runs there too.
#include <gtest/gtest.h>

#include <string>

#include "browser-webrtc/tests/stack/EchoSession.hpp"
#include "test-support/PrivateNetwork.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

using namespace std::chrono_literals;
using harness::EchoSession;
using harness::Outcome;

const std::string kBrowserDir = std::string(HALVERN_SOURCE_DIR) + "/browser-webrtc/tests/stack/browser";

EchoSession chromium(const std::string& mode) {
  return EchoSession(test_support::startNodeScript(kBrowserDir + "/chromium_peer.js", {mode}));
}

class PeerConnectionChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // playwright-core comes from npm, installed before the network goes.
    const auto error = test_support::prepareChromiumNetwork();
    ASSERT_FALSE(error) << *error;
  }
};

TEST_F(PeerConnectionChromiumTest, ConnectsEchoesRestartsAndCloses) {
  struct Case {
    const char* mode;
    const char* localCandidateType;  // Chromium's side of the selected pair
  };
  // Without candidates of its own (mDNS hiding off, no grant) Chromium is
  // reached as a peer-reflexive address; with a microphone grant it offers
  // its loopback host candidate.
  const Case cases[] = {{"mdns-off", nullptr}, {"mdns-on", "host"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EchoSession run = chromium(c.mode);
    ASSERT_TRUE(run.driver().ready());
    const bool finished = run.run([](const Outcome& o) { return !o.result.empty(); }, 60s);
    ASSERT_TRUE(finished);
    ASSERT_FALSE(run.answerError) << run.answerError->message;
    const auto& o = run.outcome();
    const auto& r = o.resultJson;
    ASSERT_EQ(o.result, "ok") << r.dump();
    EXPECT_TRUE(o.connected);
    EXPECT_EQ(o.offers, 2);  // the first offer and the ICE restart
    for (const char* label : {"v", "c", "a"}) {
      SCOPED_TRACE(label);
      EXPECT_TRUE(o.opened.contains(label));
      EXPECT_TRUE(r["echoOk"].value(label, false));
    }
    EXPECT_EQ(r.value("overLimit", ""), "TypeError");
    EXPECT_TRUE(r.value("afterRestart", false));
    EXPECT_TRUE(o.closedLabels.contains("a"));
    EXPECT_TRUE(o.sawStats);
    // Datagrams stay within the MTU we promise (about 1200 bytes).
    EXPECT_LE(run.driver().largestTransmit(), 1200u);
    if (c.localCandidateType) {
      EXPECT_EQ(r.value("localType", ""), c.localCandidateType);
    } else {
      EXPECT_GE(run.driver().peer().ice().stats().peerReflexiveLearned, 1u);
    }
  }
}

TEST_F(PeerConnectionChromiumTest, FingerprintMismatchRefusesTheConnection) {
  EchoSession run = chromium("fingerprint");
  ASSERT_TRUE(run.driver().ready());
  run.run([](const Outcome& o) { return !o.result.empty(); }, 60s);
  ASSERT_FALSE(run.answerError) << run.answerError->message;
  const auto& o = run.outcome();
  EXPECT_EQ(o.result, "failed") << o.resultJson.dump();
  EXPECT_FALSE(o.connected);
  EXPECT_TRUE(o.opened.empty());
  EXPECT_FALSE(run.driver().peer().isAlive());
  EXPECT_NE(run.driver().peer().endReason().find("fingerprint"), std::string::npos)
      << run.driver().peer().endReason();
}

TEST_F(PeerConnectionChromiumTest, BrowserAlertEndsTheConnection) {
  // Chromium is given a fingerprint that our certificate does not match:
  // it ends the handshake with a fatal alert, and so do we.
  EchoSession run = chromium("alert");
  ASSERT_TRUE(run.driver().ready());
  run.run([](const Outcome& o) { return o.ended && !o.result.empty(); }, 60s);
  const auto& o = run.outcome();
  EXPECT_EQ(o.result, "failed") << o.resultJson.dump();
  EXPECT_FALSE(o.connected);
  EXPECT_FALSE(run.driver().peer().isAlive());
  EXPECT_NE(run.driver().peer().endReason().find("alert"), std::string::npos) << run.driver().peer().endReason();
}

}  // namespace
}  // namespace halvern::browser_webrtc::stack
