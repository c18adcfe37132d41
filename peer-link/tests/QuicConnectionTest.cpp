#include "peer-link/detail/QuicConnection.hpp"

#include <gtest/gtest.h>

#include "peer-link/tests/VirtualConnectionPair.hpp"

namespace halvern::peer_link {
namespace {

using testing::VirtualConnectionPair;

constexpr uint64_t kMs = 1'000;

VirtualConnectionPair::Setup timeouts(uint64_t idleMicros, uint64_t keepAliveMicros) {
  VirtualConnectionPair::Setup setup;
  for (auto* s : {&setup.client, &setup.server}) {
    s->maxIdleMicros = idleMicros;
    s->keepAliveMicros = keepAliveMicros;
  }
  return setup;
}

// Each flight answers a packet: the handshake takes four crossings (the
// client is established once the server confirms), with no timer, probe or
// pacing delay in between.
TEST(QuicConnectionTest, HandshakeTakesFourCrossingsOfVirtualTime) {
  VirtualConnectionPair pair;
  uint64_t start = pair.now();
  ASSERT_TRUE(pair.connect());
  EXPECT_LE(pair.now() - start, 4 * 5 * kMs);
  EXPECT_EQ(pair.client().remoteId(), pair.serverKey().publicKey());
  EXPECT_EQ(pair.server()->remoteId(), pair.clientKey().publicKey());
  EXPECT_EQ(pair.client().alpn(), pair.server()->alpn());
  EXPECT_EQ(pair.clientSide().handshakeReports, 1u);
  EXPECT_EQ(pair.serverSide().handshakeReports, 1u);
  EXPECT_FALSE(pair.clientSide().liveIds.empty());
  EXPECT_TRUE(pair.client().pathFigures().has_value());
}

TEST(QuicConnectionTest, IdleConnectionTimesOutUnlessKeptAlive) {
  struct Case {
    const char* name;
    uint64_t idleMicros;
    uint64_t keepAliveMicros;
    uint64_t openAtLeastMicros;  // still open this long after the handshake
    bool timesOut;               // and then closes within the idle timeout again
  };
  const Case cases[] = {
      // Both sides announce 400 ms: quiet, it ends at the timeout, not before.
      {"idle", 400 * kMs, 0, 399 * kMs, true},
      // Pings every 100 ms keep it open far past the timeout.
      {"kept alive", 400 * kMs, 100 * kMs, 60'000 * kMs, false},
      // The default 30 s.
      {"default idle", 30'000 * kMs, 0, 29'999 * kMs, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualConnectionPair pair(timeouts(c.idleMicros, c.keepAliveMicros));
    ASSERT_TRUE(pair.connect());
    auto bothClosed = [&] { return pair.client().isClosed() && pair.server()->isClosed(); };
    EXPECT_FALSE(pair.runUntil(bothClosed, c.openAtLeastMicros));
    EXPECT_FALSE(pair.client().closeReason().has_value());
    if (!c.timesOut) continue;
    ASSERT_TRUE(pair.runUntil(bothClosed, c.idleMicros));
    EXPECT_EQ(pair.client().closeReason(), "timed out");
    EXPECT_EQ(pair.server()->closeReason(), "timed out");
    // An idle close ends at once: nothing more to send, ids given back.
    EXPECT_TRUE(pair.client().isFinished());
    EXPECT_EQ(pair.clientSide().finishReports, 1u);
    EXPECT_TRUE(pair.clientSide().liveIds.empty());
    EXPECT_EQ(pair.client().deadlineMicros(), detail::kNoDeadline);
  }
}

TEST(QuicConnectionTest, LostPeerIsDetectedByTheIdleTimeout) {
  VirtualConnectionPair pair(timeouts(500 * kMs, 100 * kMs));
  ASSERT_TRUE(pair.connect());
  pair.runFor(2'000 * kMs);
  ASSERT_FALSE(pair.client().isClosed());
  pair.setLinkDown(true);
  uint64_t cut = pair.now();
  ASSERT_TRUE(pair.runUntil([&] { return pair.client().isClosed(); }, 2'000 * kMs));
  EXPECT_GE(pair.now() - cut, 400 * kMs);  // the last packets heard were up to 100 ms old
  EXPECT_EQ(pair.client().closeReason(), "timed out");
}

TEST(QuicConnectionTest, HandshakeTimesOutWithoutAnAnswer) {
  VirtualConnectionPair::Setup setup;
  setup.client.handshakeTimeoutMicros = 2'500 * kMs;
  setup.linkDown = true;
  VirtualConnectionPair pair(setup);
  std::optional<PeerLinkResult<void>> established;
  pair.client().whenEstablished([&](PeerLinkResult<void> r) { established = r; });
  uint64_t start = pair.now();
  ASSERT_TRUE(pair.runUntil([&] { return established.has_value(); }, 10'000 * kMs));
  ASSERT_FALSE(established->has_value());
  EXPECT_EQ(established->error().kind, PeerLinkError::Kind::handshake);
  EXPECT_EQ(established->error().message, "handshake timed out");
  EXPECT_EQ(pair.now() - start, 2'500 * kMs);
  EXPECT_EQ(pair.server(), nullptr);
  // The first flight, then probes after the initial probe timeout (about 1 s).
  EXPECT_GE(pair.clientSide().packetsSent, 2u);
  EXPECT_EQ(pair.clientSide().handshakeReports, 1u);
  EXPECT_EQ(pair.clientSide().finishReports, 1u);
  EXPECT_TRUE(pair.clientSide().liveIds.empty());
}

// A close is answered with the peer's draining; both ends let go of their
// state only after the closing period (three probe timeouts).
TEST(QuicConnectionTest, ClosedConnectionsFinishAfterTheClosingPeriod) {
  VirtualConnectionPair pair;
  ASSERT_TRUE(pair.connect());
  std::optional<std::string> serverSaw;
  pair.server()->whenClosed([&](std::string text) { serverSaw = std::move(text); });
  pair.client().close(7, base::asBytes("moving"), pair.now());
  pair.flush();
  EXPECT_EQ(pair.client().closeReason(), "closed locally: moving (code 7)");
  EXPECT_FALSE(pair.client().isFinished());
  ASSERT_TRUE(pair.runUntil([&] { return serverSaw.has_value(); }, 100 * kMs));
  EXPECT_EQ(*serverSaw, "closed by peer: moving (code 7)");
  uint64_t closedAt = pair.now();
  ASSERT_TRUE(pair.runUntil(
      [&] { return pair.clientSide().finishReports == 1 && pair.serverSide().finishReports == 1; },
      5'000 * kMs));
  EXPECT_GT(pair.now(), closedAt);
  EXPECT_TRUE(pair.clientSide().liveIds.empty());
  EXPECT_TRUE(pair.serverSide().liveIds.empty());
  // Finished connections ask for nothing more.
  EXPECT_EQ(pair.client().deadlineMicros(), detail::kNoDeadline);
  EXPECT_EQ(pair.server()->deadlineMicros(), detail::kNoDeadline);
  EXPECT_FALSE(pair.runUntil([] { return false; }, 60'000 * kMs));
}

TEST(QuicConnectionTest, StreamsAndDatagramsCrossThePair) {
  VirtualConnectionPair pair;
  ASSERT_TRUE(pair.connect());
  const base::Bytes data = [] {
    base::Bytes d(200'000);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return d;
  }();

  std::optional<int64_t> opened;
  pair.client().openStream(true, [&](PeerLinkResult<int64_t> id) { opened = id.value(); });
  pair.flush();
  ASSERT_TRUE(opened.has_value());
  bool written = false;
  pair.client().write(*opened, data, [&](PeerLinkResult<void> r) { written = r.has_value(); });
  ASSERT_TRUE(pair.client().checkFinish(*opened).has_value());
  pair.client().applyFinish(*opened);
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(pair.client().sendDatagram(base::Bytes(500, uint8_t(i))).has_value());
  pair.flush();

  // The server takes the stream and reads all of it, then sees its end.
  std::optional<base::Bytes> got;
  bool ended = false;
  std::vector<base::Bytes> datagrams;
  pair.server()->acceptStream(true, [&](PeerLinkResult<int64_t> id) {
    pair.server()->read(
        id.value(), data.size(), true, [&, sid = *id](PeerLinkResult<std::optional<base::Bytes>> r) {
          got = r.value().value();
          pair.server()->read(sid, 10, false, [&](PeerLinkResult<std::optional<base::Bytes>> end) {
            ended = end.has_value() && !end->has_value();
          });
        });
  });
  std::function<void(PeerLinkResult<base::Bytes>)> onDatagram = [&](PeerLinkResult<base::Bytes> d) {
    datagrams.push_back(d.value());
    if (datagrams.size() < 10) pair.server()->readDatagram(onDatagram);
  };
  pair.server()->readDatagram(onDatagram);
  pair.flush();
  ASSERT_TRUE(pair.runUntil([&] { return ended && datagrams.size() == 10 && written; }, 5'000 * kMs));
  EXPECT_EQ(*got, data);
  for (size_t i = 0; i < datagrams.size(); ++i) EXPECT_EQ(datagrams[i], base::Bytes(500, uint8_t(i)));
  // The sender's side is over once the peer acknowledged all of it.
  std::optional<PeerLinkResult<std::optional<uint64_t>>> stopped;
  pair.client().whenStopped(*opened, [&](PeerLinkResult<std::optional<uint64_t>> r) { stopped = r; });
  ASSERT_TRUE(pair.runUntil([&] { return stopped.has_value(); }, 1'000 * kMs));
  EXPECT_EQ(stopped->value(), std::nullopt);
  EXPECT_EQ(pair.client().stats().datagramsSent, 10u);
  EXPECT_EQ(pair.server()->stats().datagramsReceived, 10u);
}

// Datagrams alone, one every 250 µs: the receiver holds its ACKs and sends
// about one per hold (2 ms) instead of one per two packets.
TEST(QuicConnectionTest, DatagramOnlyTrafficIsAcknowledgedInBatches) {
  VirtualConnectionPair pair;
  ASSERT_TRUE(pair.connect());
  pair.runFor(100 * kMs);  // handshake leftovers (HANDSHAKE_DONE, its ACK) settle
  size_t received = 0;
  std::function<void(PeerLinkResult<base::Bytes>)> onDatagram = [&](PeerLinkResult<base::Bytes> d) {
    ASSERT_TRUE(d.has_value());
    ++received;
    pair.server()->readDatagram(onDatagram);
  };
  pair.server()->readDatagram(onDatagram);
  size_t acksBefore = pair.serverSide().packetsSent;
  const size_t kDatagrams = 80;
  for (size_t i = 0; i < kDatagrams; ++i) {
    ASSERT_TRUE(pair.client().sendDatagram(base::Bytes(200, 1)).has_value());
    pair.runFor(250);
  }
  pair.runFor(50 * kMs);
  EXPECT_EQ(received, kDatagrams);
  size_t acks = pair.serverSide().packetsSent - acksBefore;
  EXPECT_GE(acks, 1u);
  EXPECT_LE(acks, kDatagrams / 4);
}

}  // namespace
}  // namespace halvern::peer_link
