/*
 * Runs a real client and server endpoint against each other over loopback and checks what each
 * side reports about the connection. The tests follow its life: identity and path after the
 * handshake, the close texts on both ends, path change reports and traffic counters. Results
 * arrive through callbacks, so the tests wait on them before they read state that depends on the
 * other side.
 */
#include "peer-link/PeerLinkConnection.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "peer-link/tests/TestSupport.hpp"

namespace halvern::peer_link {
namespace {

using namespace testing;

TEST(PeerLinkConnectionTest, HandshakesOverLoopbackInBothFamilies) {
  struct Case {
    const char* name;
    const char* address;
  };
  // Port 0 lets the system choose a free port; the path check below compares against the address
  // really bound.
  const Case cases[] = {{"IPv4", "127.0.0.1:0"}, {"IPv6", "[::1]:0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointSetup server;
    server.address = c.address;
    Pair pair = connectPair(server);
    // The ids are compared crosswise: each side must have learned the other's id, not its own.
    EXPECT_EQ(pair.clientSide->remoteId(), pair.server->id());
    EXPECT_EQ(pair.serverSide->remoteId(), pair.client->id());
    EXPECT_EQ(pair.clientSide->alpn(), kAlpn);
    EXPECT_EQ(pair.serverSide->alpn(), kAlpn);
    auto paths = pair.clientSide->paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].isSelected);
    EXPECT_TRUE(paths[0].isIp);
    EXPECT_FALSE(paths[0].isRelay);
    EXPECT_EQ(paths[0].remoteAddr, pair.server->boundSockets().at(0));
    // QUIC requires a path to carry UDP payloads of at least 1200 bytes, so the MTU can't start
    // lower.
    EXPECT_GE(paths[0].stats.currentMtu, 1200u);
    EXPECT_TRUE(pair.clientSide->rttMillis().has_value());
    EXPECT_FALSE(pair.clientSide->closeReason().has_value());
  }
}

// What each side reports after one of them closes.
TEST(PeerLinkConnectionTest, CloseTextsOnBothSides) {
  struct Case {
    const char* name;
    uint64_t code;
    std::string reason;
    const char* peerSees;
    const char* closerSees;
  };
  // The length 2 covers 'a' and the byte 0xff, which is not valid UTF-8 and shows up escaped on
  // both sides. An empty reason leaves two spaces before the bracket, since the text is not
  // trimmed.
  const Case cases[] = {
      {"moving", 0, "moving", "closed by peer: moving (code 0)", "closed locally: moving (code 0)"},
      {"error code", 7, "moving", "closed by peer: moving (code 7)", "closed locally: moving (code 7)"},
      {"empty reason", 0, "", "closed by peer:  (code 0)", "closed locally:  (code 0)"},
      {"bytes that are not UTF-8", 0, std::string("a\xff", 2), "closed by peer: a\\xff (code 0)",
       "closed locally: a\\xff (code 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair = connectPair();
    Awaited<std::string> peerClosed;
    pair.serverSide->closed(peerClosed.callback());
    pair.clientSide->close(c.code, base::asBytes(c.reason));
    // Waiting here lets the close cross the network before the server's closeReason() is read.
    EXPECT_EQ(peerClosed.get(), c.peerSees);
    EXPECT_EQ(pair.serverSide->closeReason(), c.peerSees);
    EXPECT_EQ(pair.clientSide->closeReason(), c.closerSees);
    // A second close changes nothing.
    pair.clientSide->close(9, base::asBytes("again"));
    // This callback is registered after the connection has closed and must still be called, with
    // the first close's text and not "again".
    Awaited<std::string> closerClosed;
    pair.clientSide->closed(closerClosed.callback());
    EXPECT_EQ(closerClosed.get(), c.closerSees);
    EXPECT_TRUE(pair.serverSide->paths().empty());
  }
}

// The idle timeout and keep-alive run on virtual time: QuicConnectionTest.

class RecordingPathWatcher final : public PeerLinkPathChangeCallback {
 public:
  // The lock guards `reports` between the reporting thread and the test. An empty list signals the
  // close, and it may arrive only once, because setting a promise a second time throws.
  void onPathsChange(const std::vector<PeerLinkPathSnapshot>& paths) override {
    std::lock_guard lock(mu);
    reports.push_back(paths);
    if (paths.empty()) emptied.set_value();
  }
  std::mutex mu;
  std::vector<std::vector<PeerLinkPathSnapshot>> reports;
  std::promise<void> emptied;
};

TEST(PeerLinkConnectionTest, PathWatchersHearTheCloseAndStopOnRequest) {
  Pair pair = connectPair();
  auto watched = std::make_shared<RecordingPathWatcher>();
  auto stopped = std::make_shared<RecordingPathWatcher>();
  auto handle = pair.clientSide->watchPaths(watched);
  auto other = pair.clientSide->watchPaths(stopped);
  // Stopped before the close, so this watcher must end with no reports. One delivered merely for
  // registering would fail the test too.
  other.stop();
  other.stop();  // a second stop does nothing
  auto emptied = watched->emptied.get_future();
  pair.serverSide->close(0, base::asBytes("bye"));
  // The wait is bounded, so a lost report fails the test and doesn't hang it.
  ASSERT_EQ(emptied.wait_for(10s), std::future_status::ready);
  std::lock_guard lock(stopped->mu);
  EXPECT_TRUE(stopped->reports.empty());
  handle.stop();
}

TEST(PeerLinkConnectionTest, StatisticsCountWhatWasSent) {
  Pair pair = connectPair();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pair.clientSide->sendDatagram(patternBytes(500, 1)).has_value());
  // Reading all ten first makes sure they have arrived before the counters are compared.
  for (int i = 0; i < 10; ++i) {
    Awaited<PeerLinkResult<base::Bytes>> got;
    pair.serverSide->readDatagram(got.callback());
    ASSERT_TRUE(got.get().has_value());
  }
  auto sent = pair.clientSide->stats();
  auto received = pair.serverSide->stats();
  EXPECT_EQ(sent.datagramsSent, 10u);
  EXPECT_EQ(received.datagramsReceived, 10u);
  // Ten payloads of 500 bytes make 5000, and headers and tags only add to that.
  EXPECT_GE(sent.udpTxBytes, 5000u);
  // The lower bound is 1, not 10, because one UDP datagram can carry several QUIC frames.
  EXPECT_GE(received.udpRxDatagrams, 1u);
  EXPECT_LE(received.udpRxDatagrams, sent.udpTxDatagrams);
  EXPECT_GT(sent.congestionWindow, 0u);
  auto paths = pair.serverSide->paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].stats.udpRxDatagrams, received.udpRxDatagrams);
}

}  // namespace
}  // namespace halvern::peer_link
