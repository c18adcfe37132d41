// A host in another process: hello and HelloAck, refusals, the handshake
// bound, a wrong host key and a wrong protocol identifier.
#include <gtest/gtest.h>

#include <sstream>

#include "peer-net/tests/NetTestSupport.hpp"
#include "test-support/ChildProcess.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using base::Bytes;
using viewer_protocol::SessionEndReason;

// Each test gets its own child process. The members build on one another: the context uses the
// loop and the sleeper, and the viewer uses the context, so their order must stay.
class TwoProcessTest : public ::testing::Test {
 protected:
  // Standard output is piped because the tests read the child's READY and ADMITTED lines from it;
  // its errors go straight to the test's own output.
  static test_support::ChildOptions pipes() {
    test_support::ChildOptions options;
    options.pipeStdin = true;
    options.stdoutTo = test_support::ChildOptions::Output::pipe;
    options.stderrTo = test_support::ChildOptions::Output::inherit;
    return options;
  }
  void SetUp() override {
    auto ready = child.readLine(std::chrono::seconds(20));
    ASSERT_TRUE(ready);
    std::istringstream words(*ready);
    std::string word;
    // The line has the form "READY key address". Only the first word is checked, so a shorter line
    // would leave the key or address empty.
    words >> word >> hostKey >> address;
    ASSERT_EQ(word, "READY") << *ready;
    hints.directAddresses = {address};
  }
  void TearDown() override {
    // Close comes first, while the loop still runs. The manual sleeper then releases whatever
    // still waits on it, and the flush gives those coroutines a turn before the loop is destroyed.
    loop.run(viewer->close());
    sleeper->wakeAll();
    loop.run(HostAndViewer::flush());
  }

  // The child gives up a silent viewer after 300 ms.
  test_support::ChildProcess child{{PEER_NET_HOST_PEER, "--handshake-ms", "300"}, pipes()};
  Loop loop;
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
  NetContext context{loop.executor(), sleeper};
  std::shared_ptr<HalvernEndpoint> viewer = bindEndpoint(context, false);
  std::string hostKey;
  std::string address;
  AddressHints hints;
};

TEST_F(TwoProcessTest, HelloAckRefusalAndHandshakeBound) {
  auto admitted = loop.run(connectViewer(viewer, hostKey, hints, viewerHello(ticketFor(viewer->publicKey()))));
  ASSERT_TRUE(admitted) << admitted.error().describe();
  EXPECT_EQ(admitted->ack.sessionID, "child-1");
  EXPECT_EQ(child.readLine(std::chrono::seconds(20)), "ADMITTED child-1");

  auto refused = loop.run(connectViewer(viewer, hostKey, hints, viewerHello("ticket-for:someone-else")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NetError::rejected(SessionEndReason::policyDenied, "host ended the session"));

  auto id = peer_link::PeerLinkEndpointId::fromHex(hostKey);
  ASSERT_TRUE(id);
  // The 300 ms run on the child's own clock, which this process's manual sleeper does not touch,
  // so the test simply waits for the close.
  auto silent = rawDial(*viewer, {*id, std::nullopt, {address}});
  ASSERT_TRUE(silent);
  EXPECT_EQ(closedReason(*silent), "closed by peer: error (code 0)");
}

TEST_F(TwoProcessTest, WrongKeyAndWrongProtocolDoNotConnect) {
  auto wrongKey = loop.run(connectViewer(viewer, std::string(64, 'b'), hints, viewerHello(ticketFor(viewer->publicKey()))));
  ASSERT_FALSE(wrongKey);
  EXPECT_EQ(wrongKey.error().kind, NetError::Kind::transport);
  // Here the key is right and only the protocol identifier differs, so the failure can be put down
  // to that alone.
  auto id = peer_link::PeerLinkEndpointId::fromHex(hostKey);
  const std::string other = "halvern/2";
  EXPECT_FALSE(rawDial(*viewer, {*id, std::nullopt, {address}}, Bytes(other.begin(), other.end())));
  // The host still serves proper viewers afterwards.
  auto admitted = loop.run(connectViewer(viewer, hostKey, hints, viewerHello(ticketFor(viewer->publicKey()))));
  EXPECT_TRUE(admitted);
}

}  // namespace
}  // namespace halvern::peer_net
