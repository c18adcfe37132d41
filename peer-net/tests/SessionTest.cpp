// One admitted connection: ending and closing it, its control outbox, its
// datagram path and its path telemetry, over the real transport.
#include <gtest/gtest.h>

#include <numeric>

#include "peer-net/ControlOutbox.hpp"
#include "peer-net/NumericIP.hpp"
#include "peer-net/PathMonitor.hpp"
#include "peer-net/PeerLinkDatagramPath.hpp"
#include "peer-net/tests/NetTestSupport.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using base::Bytes;
using viewer_protocol::ControlMessage;
using viewer_protocol::SessionEndReason;

// Checks one admitted host and viewer session: how it ends, how its outbox orders and bounds
// messages, and what its datagram queue and paths report. The fixture's endpoints sleep on virtual
// time, so a bound runs out only when a test advances the sleeper. Session work runs as coroutines
// on the loop while the test thread waits for futures. readSeqs is the viewer's half of the outbox
// tests: it collects clipboard request numbers, skips other messages and returns fewer than count
// when receiving fails.
asio::awaitable<std::vector<uint64_t>> readSeqs(std::shared_ptr<HalvernSession> session, size_t count) {
  std::vector<uint64_t> seqs;
  while (seqs.size() < count) {
    auto message = co_await session->control()->receive(ControlStream::maxBodySize);
    if (!message) break;
    if (const auto* request = message->get<ControlMessage::clipboardRequest>()) seqs.push_back(request->seq);
  }
  co_return seqs;
}

// The session is held by value, so it and its control stay alive until end() is through.
asio::awaitable<void> endSession(std::shared_ptr<HalvernSession> session, SessionEndReason reason) {
  co_await session->end(reason, session->control());
}

class SessionTest : public ::testing::Test {
 protected:
  ConnectedPair net;
  // References into net.pair, which is connected by then because net is declared first.
  std::shared_ptr<HalvernSession>& host = net.pair.host;
  std::shared_ptr<HalvernSession>& viewer = net.pair.viewer;
};

TEST_F(SessionTest, EndAgainstAViewerThatNeverClosesTakesTheBound) {
  auto ended = net.loop.start(endSession(host, SessionEndReason::timeLimit));
  // end() must have asked for its sleep before time is advanced; a sleep that starts later would
  // wait for another advance.
  ASSERT_TRUE(net.sleeper->waitForRequests(HalvernSession::endBoundMicros, 1));
  // The viewer got the reason before anything closed.
  auto message = net.loop.run(viewer->control()->receive(ControlStream::maxBodySize));
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, ControlMessage(ControlMessage::sessionEnd{SessionEndReason::timeLimit}));
  // Reading the reason is not enough: end() goes on waiting for the viewer to close.
  EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout);
  net.sleeper->advance(HalvernSession::endBoundMicros);
  await(ended);
  EXPECT_EQ(closedReason(viewer->connection()), "closed by peer: timeLimit (code 0)");
}

TEST_F(SessionTest, EndAgainstAViewerThatClosesReturnsAtOnce) {
  auto ended = net.loop.start(endSession(host, SessionEndReason::notApproved));
  auto message = net.loop.run(viewer->control()->receive(ControlStream::maxBodySize));
  ASSERT_TRUE(message);
  viewer->close(SessionEndReason::user);
  await(ended);  // no virtual time passed
  // The host ended with notApproved, but the viewer closed first, so the viewer's reason is the
  // one reported.
  EXPECT_EQ(closedReason(host->connection()), "closed by peer: user (code 0)");
  // Ending a closed session returns at once too; closing twice does nothing.
  net.loop.run(endSession(host, SessionEndReason::error));
  host->close(SessionEndReason::error);
  host->close(SessionEndReason::error);
  EXPECT_FALSE(host->peerLeftForMove());
}

TEST_F(SessionTest, MoveAndForgetAreToldApart) {
  EXPECT_FALSE(host->peerLeftForMove());
  viewer->leaveForMove();
  // Waiting for the close comes first, since the host can know of the move only once that close
  // has arrived. The code is 0 here as it is for "user", so the code alone does not tell a move
  // from an ordinary close.
  EXPECT_EQ(closedReason(host->connection()), "closed by peer: moving (code 0)");
  EXPECT_TRUE(host->peerLeftForMove());
  EXPECT_FALSE(host->peerForgotConnection());
}

TEST_F(SessionTest, OutboxKeepsTheOrderOfEachSender) {
  ControlOutbox outbox(host->control(), net.context());
  // Two threads outside the loop send at the same time. Their ranges, 0 to 99 and 1000 to 1099, do
  // not overlap, so each number tells its sender.
  std::thread a([&] {
    for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ(outbox.send(ControlMessage::clipboardRequest{i}), ControlOutbox::SendOutcome::queued);
  });
  std::thread b([&] {
    for (uint64_t i = 1000; i < 1100; ++i) EXPECT_EQ(outbox.send(ControlMessage::clipboardRequest{i}), ControlOutbox::SendOutcome::queued);
  });
  a.join();
  b.join();
  auto seqs = net.loop.run(readSeqs(viewer, 200));
  ASSERT_EQ(seqs.size(), 200u);
  std::vector<uint64_t> first;
  std::vector<uint64_t> second;
  // How the two runs interleave is left open. Splitting at 1000 gives back each sender's run, and
  // only the order within it is checked.
  for (uint64_t s : seqs) (s < 1000 ? first : second).push_back(s);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
  EXPECT_EQ(first.size(), 100u);
  EXPECT_EQ(second.size(), 100u);
}

TEST_F(SessionTest, FinishedThenReleasedOutboxStillWritesEverything) {
  {
    ControlOutbox outbox(host->control(), net.context());
    for (uint64_t i = 0; i < 200; ++i) {
      ASSERT_EQ(outbox.send(ControlMessage::clipboardRequest{i}), ControlOutbox::SendOutcome::queued);
    }
    // finish() refuses new messages but keeps the queued ones. The outbox is destroyed right after
    // this, perhaps with messages unsent, so reading all 200 shows that writing them does not
    // depend on the object staying alive.
    outbox.finish();
    EXPECT_EQ(outbox.send(ControlMessage::clipboardRequest{999}), ControlOutbox::SendOutcome::stopped);
  }
  auto seqs = net.loop.run(readSeqs(viewer, 200));
  ASSERT_EQ(seqs.size(), 200u);
  for (uint64_t i = 0; i < 200; ++i) EXPECT_EQ(seqs[i], i);
}

// Fills an outbox on the loop's thread, so its pump cannot run in between.
asio::awaitable<std::vector<ControlOutbox::SendOutcome>> fill(ControlOutbox* outbox, std::vector<ControlMessage> messages) {
  std::vector<ControlOutbox::SendOutcome> outcomes;
  for (const auto& m : messages) outcomes.push_back(outbox->send(m));
  co_return outcomes;
}

TEST_F(SessionTest, OutboxBoundAndUnframableMessagesStopItVisibly) {
  using Outcome = ControlOutbox::SendOutcome;
  // Room for three waiting messages, which five sends are sure to exceed even if the pump holds a
  // fourth.
  ControlOutbox bounded(host->control(), net.context(), ControlOutboxConfig{3, 1 << 20});
  std::vector<ControlMessage> messages;
  for (uint64_t i = 0; i < 5; ++i) messages.push_back(ControlMessage::clipboardRequest{i});
  auto outcomes = net.loop.run(fill(&bounded, messages));
  // Three wait in the queue (a fourth may already be in the pump's hands);
  // the next is refused at the bound and everything after it too.
  const auto firstRefused = std::find(outcomes.begin(), outcomes.end(), Outcome::overflowed);
  ASSERT_NE(firstRefused, outcomes.end());
  const size_t accepted = static_cast<size_t>(firstRefused - outcomes.begin());
  EXPECT_TRUE(accepted == 3 || accepted == 4) << accepted;
  EXPECT_TRUE(std::all_of(outcomes.begin(), firstRefused, [](Outcome o) { return o == Outcome::queued; }));
  // With 3 accepted, the results are queued three times, overflowed, stopped. With 4, nothing
  // follows the overflow, so the range is empty and the check holds.
  EXPECT_TRUE(std::all_of(firstRefused + 1, outcomes.end(), [](Outcome o) { return o == Outcome::stopped; }));
  EXPECT_TRUE(bounded.isStopped());
  // What was accepted before the bound still arrives, in order.
  std::vector<uint64_t> expected(accepted);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(net.loop.run(readSeqs(viewer, accepted)), expected);

  // A message whose frame would pass 1 MiB stops the outbox the same way.
  viewer_protocol::CursorShape shape;
  // The image alone is below 1 MiB (1,048,576 bytes); it is its encoded form in the frame that
  // passes the limit.
  shape.png = Bytes(900'000, 1);
  // A new outbox on the same control: stopping the first one left the stream usable.
  ControlOutbox second(host->control(), net.context());
  std::vector<ControlMessage> tooLarge = {ControlMessage::clipboardRequest{7}, ControlMessage::cursorShape{shape},
                                         ControlMessage::clipboardRequest{8}};
  auto more = net.loop.run(fill(&second, tooLarge));
  // The oversized message gets stopped, not overflowed, and the 8 after it is refused although it
  // would fit.
  EXPECT_EQ(more, (std::vector<Outcome>{Outcome::queued, Outcome::stopped, Outcome::stopped}));
  EXPECT_EQ(net.loop.run(readSeqs(viewer, 1)), (std::vector<uint64_t>{7}));
}

TEST_F(SessionTest, DatagramPathReportsTheTransportsOwnQueue) {
  auto path = std::make_shared<PeerLinkDatagramPath>(host);
  EXPECT_EQ(path->maxDatagramSize(), 1200);
  EXPECT_EQ(path->queuedBytes(), 0);
  const int64_t buffer = path->sendBufferSpace();
  EXPECT_EQ(buffer, static_cast<int64_t>(host->context().datagramSendBuffer));
  // A datagram waits in the transport's queue until the transport's worker
  // writes it, so the reading taken right after a send counts it. The worker
  // drains the queue meanwhile: the largest reading over a burst shows it.
  auto burst = [](std::shared_ptr<PeerLinkDatagramPath> path) -> asio::awaitable<int64_t> {
    // 1,100 bytes fit within maxDatagramSize(), and 400 sends offer 440,000 bytes without a
    // suspension in between.
    const Bytes datagram(1100, 0x11);
    int64_t largest = 0;
    for (int i = 0; i < 400; ++i) {
      EXPECT_TRUE(path->send(base::ByteView(datagram)));
      largest = std::max(largest, *path->queuedBytes());
    }
    co_return largest;
  };
  auto fresh = std::make_shared<PeerLinkDatagramPath>(host);
  const int64_t largest = net.loop.run(burst(fresh));
  EXPECT_GT(largest, 0);
  // The queue may fill up, but it must not grow past the send buffer.
  EXPECT_LE(largest, buffer);
  EXPECT_EQ(host->connection().stats().datagramsUnsendable, 0u);
}

TEST(SessionPathsTest, TelemetryFromRealPathsOnIPv4AndIPv6) {
  struct Case {
    const char* name;
    NetworkConfig::MeasurementPath path;
  };
  const Case cases[] = {{"ipv4", NetworkConfig::MeasurementPath::ipv4Loopback},
                        {"ipv6", NetworkConfig::MeasurementPath::ipv6Loopback}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is part of the configuration used at bind, so each family needs its own endpoints.
    HostAndViewer net(nullptr, loopbackConfig(c.path));
    auto stream = net.host->acceptTicketSessions(5'000'000, {}, testTicketVerifier());
    auto pair = net.connectPair(*stream);
    auto telemetry = pair.host->pathTelemetry();
    EXPECT_EQ(telemetry.route, PathTelemetry::Route::direct);
    EXPECT_EQ(telemetry.directClass, AddressClass::loopback);
    EXPECT_EQ(telemetry.summary(), "direct loopback");
    EXPECT_EQ(telemetry.openPaths, 1);
    EXPECT_TRUE(telemetry.rttMillis.has_value());
    EXPECT_GT(telemetry.receivedDatagrams, 0);
    // The path a connection starts on does not count as a change.
    EXPECT_EQ(telemetry.pathChanges, 0);
    auto direct = pair.host->directRemoteAddresses();
    ASSERT_EQ(direct.size(), 1u);
    // The summary reads "direct loopback" for both families, so the address itself has to show
    // which one was used.
    EXPECT_EQ(NumericIP::parse(direct[0])->isIPv4(), c.path == NetworkConfig::MeasurementPath::ipv4Loopback);
    PathMonitor monitor(*pair.host, [](const PathTelemetry&) {});
    // A snapshot is there as soon as the monitor is made, without waiting for a report.
    EXPECT_EQ(monitor.snapshot().route, PathTelemetry::Route::direct);
    monitor.stop();
    // Stopping again must do no harm.
    monitor.stop();
    pair.viewer->close(SessionEndReason::user);
  }
}

}  // namespace
}  // namespace halvern::peer_net
