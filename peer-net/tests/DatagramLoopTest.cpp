// The datagram loops over our own connection interface, and the video
// receiver's two steps without a network.
#include <gtest/gtest.h>

#include <deque>

#include "peer-net/DatagramLoop.hpp"
#include "peer-net/VideoReceiver.hpp"
#include "peer-net/tests/NetTestSupport.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using peer_link::PeerLinkError;
using base::Bytes;

// Answers reads from a script: a datagram, a transport error, or (at the
// end) the connection's loss.
class ScriptedConnection final : public DatagramConnection {
 public:
  // Results handed out front to back, one per read. An empty queue stands for a lost connection,
  // so a test that cancels nothing still ends.
  std::deque<NetResult<Bytes>> reads;
  // An empty queue here means success, unlike `reads`, so a test scripts just the outcomes it
  // cares about.
  std::deque<NetResult<void>> sends;
  std::optional<std::string> reason;
  int readCount = 0;

  // Sets `reason` before returning the final error, so a caller that asks closeReason() after the
  // failed read can tell a lost connection from a passing fault.
  asio::awaitable<NetResult<Bytes>> readDatagram() override {
    ++readCount;
    if (reads.empty()) {
      reason = "timed out";
      co_return netFailure(NetError::transport({PeerLinkError::Kind::connection, "timed out"}));
    }
    auto next = std::move(reads.front());
    reads.pop_front();
    co_return next;
  }
  NetResult<void> sendDatagram(base::ByteView) override {
    if (sends.empty()) return {};
    auto next = sends.front();
    sends.pop_front();
    return next;
  }
  std::optional<std::string> closeReason() const override { return reason; }
};

// Leaves `reason` unset, so the loop is expected to treat this error as passing and read again
// after a wait.
NetResult<Bytes> transient() { return netFailure(NetError::transport({PeerLinkError::Kind::datagram, "SendBufferFull"})); }

// Runs the loop with recording callbacks. The callbacks are locals of this coroutine and stay
// alive across the co_await; the raw pointers belong to the test, which blocks in loop.run until
// the loop has ended.
asio::awaitable<NetResult<void>> runLoop(ScriptedConnection* connection, std::vector<uint64_t>* sleeps,
                                         std::vector<DatagramFailure>* reported, int* handled, CancelSignal cancel,
                                         int cancelAfterSleeps, bool handlerFails) {
  DatagramLoop::OnFailure onFailure = [reported](DatagramFailure f, const NetError&) { reported->push_back(f); };
  // Records the wait instead of waiting. It returns true even when it cancels, so the loop has to
  // notice the signal by itself. With cancelAfterSleeps at -1 the sizes, which start at 1, never
  // match and nothing is cancelled.
  DatagramLoop::Sleep sleep = [sleeps, cancel, cancelAfterSleeps](uint64_t micros) mutable -> asio::awaitable<bool> {
    sleeps->push_back(micros);
    if (static_cast<int>(sleeps->size()) == cancelAfterSleeps) cancel.cancel();
    co_return true;
  };
  DatagramLoop::Handler handler = [handled, handlerFails](Bytes) -> NetResult<void> {
    ++*handled;
    if (handlerFails) return netFailure(NetError::unexpectedMessage("handler"));
    return {};
  };
  co_return co_await DatagramLoop::receive(*connection, onFailure, sleep, handler, cancel);
}

TEST(DatagramLoopTest, BacksOffReportsOnceAndResetsAfterAGoodRead) {
  Loop loop;
  ScriptedConnection connection;
  for (int i = 0; i < 9; ++i) connection.reads.push_back(transient());
  connection.reads.push_back(Bytes{1});
  connection.reads.push_back(transient());
  std::vector<uint64_t> sleeps;
  std::vector<DatagramFailure> reported;
  int handled = 0;
  auto result = loop.run(runLoop(&connection, &sleeps, &reported, &handled, CancelSignal(), -1, false));
  EXPECT_TRUE(result);
  EXPECT_EQ(handled, 1);
  // Nine failures in a row double the wait from 10 ms to 640 ms; the eighth would be 1,280 ms and
  // is held at 1,000 ms, as is the ninth. The good read resets it, so the tenth failure waits 10
  // ms again.
  EXPECT_EQ(sleeps, (std::vector<uint64_t>{10'000, 20'000, 40'000, 80'000, 160'000, 320'000, 640'000, 1'000'000,
                                           1'000'000, 10'000}));
  // The first of each run and the final loss.
  EXPECT_EQ(reported, (std::vector<DatagramFailure>{DatagramFailure::transient, DatagramFailure::transient,
                                                    DatagramFailure::connectionLost}));
}

TEST(DatagramLoopTest, CancelDuringBackoffAndFailingHandlerEndTheLoop) {
  Loop loop;
  ScriptedConnection connection;
  // More failures than the test needs: the cancel falls in the second sleep, so three must stay
  // unread.
  for (int i = 0; i < 5; ++i) connection.reads.push_back(transient());
  std::vector<uint64_t> sleeps;
  std::vector<DatagramFailure> reported;
  int handled = 0;
  EXPECT_TRUE(loop.run(runLoop(&connection, &sleeps, &reported, &handled, CancelSignal(), 2, false)));
  EXPECT_EQ(connection.readCount, 2);  // no read after the cancelled sleep

  // The handler fails on the first datagram. Its error becomes the loop's result and does not pass
  // through the failure callback, so `none` stays empty.
  ScriptedConnection second;
  second.reads.push_back(Bytes{1});
  std::vector<DatagramFailure> none;
  auto failed = loop.run(runLoop(&second, &sleeps, &none, &handled, CancelSignal(), -1, true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), NetError::unexpectedMessage("handler"));
  EXPECT_TRUE(none.empty());
}

TEST(DatagramLoopTest, SendReportsTheFirstFailureOfARun) {
  ScriptedConnection connection;
  const NetResult<void> refused = netFailure(NetError::transport({PeerLinkError::Kind::datagram, "TooLarge"}));
  // Two runs of failures split by one success: sends 1 to 3 make one report, send 5 makes the
  // other. Each failed send still returns its own outcome, reported or not.
  connection.sends = {refused, refused, refused, NetResult<void>{}, refused};
  DatagramFailureStreak streak;
  int reports = 0;
  DatagramLoop::OnFailure report = [&](DatagramFailure, const NetError&) { ++reports; };
  const Bytes datagram{1};
  std::vector<std::optional<DatagramFailure>> outcomes;
  for (int i = 0; i < 5; ++i) outcomes.push_back(DatagramLoop::send(datagram, connection, streak, report));
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(outcomes[0], DatagramFailure::tooLarge);
  EXPECT_EQ(outcomes[3], std::nullopt);
  // Once a close reason exists, the same TooLarge refusal counts as a lost connection: the reason
  // outweighs the error's text.
  connection.reason = "closed by peer: user (code 0)";
  connection.sends = {refused};
  EXPECT_EQ(DatagramLoop::send(datagram, connection, streak, report), DatagramFailure::connectionLost);
}

// A session over null transport handles. It serves just the steps that work on values passed in,
// tick() and process(); nothing here may open, read or send on it.
std::shared_ptr<HalvernSession> offlineSession() {
  auto control = std::make_shared<ControlStream>(
      peer_link::PeerLinkBiStream{peer_link::PeerLinkSendStream(nullptr, 0), peer_link::PeerLinkRecvStream(nullptr, 0)});
  return std::make_shared<HalvernSession>(peer_link::PeerLinkConnection(nullptr), control, Bytes(32, 0), NetContext{});
}

TEST(VideoReceiverStepsTest, PingsEveryFiftyTicksAndSmoothsTheirEchoes) {
  VideoReceiver receiver(offlineSession());
  std::vector<int> pingTicks;
  // The clock moves 20 ms a tick, so a ping every 50 ticks is one a second, starting with the very
  // first tick.
  for (int tick = 1; tick <= 101; ++tick) {
    if (receiver.tick(1'000'000 + static_cast<uint64_t>(tick) * 20'000, 0, 50).ping) pingTicks.push_back(tick);
  }
  EXPECT_EQ(pingTicks, (std::vector<int>{1, 51, 101}));
  // Echoes: 10 ms first, then one 30 ms after its time gives (7×10 + 30) / 8 ms.
  auto echo = [](uint64_t time) {
    return *viewer_protocol::Datagram(viewer_protocol::Ping{1, true, time}).encoded();
  };
  (void)receiver.process(echo(100'000), 110'000, 110'000);
  (void)receiver.process(echo(200'000), 230'000, 230'000);
  // The first sample, 110,000 − 100,000, is taken whole rather than blended with zero; the second,
  // 30,000, then weighs one eighth.
  EXPECT_EQ(receiver.smoothedRTTMicros(), 12'500u);
  // A ping request from the host is not an echo.
  (void)receiver.process(*viewer_protocol::Datagram(viewer_protocol::Ping{2, false, 0}).encoded(), 300'000, 300'000);
  // Had the request been counted, its sample of 300,000 − 0 would have moved the average to about
  // 48,437.
  EXPECT_EQ(receiver.smoothedRTTMicros(), 12'500u);
  // Undecodable bytes change nothing.
  EXPECT_TRUE(receiver.process(Bytes{0xEE, 1, 2}, 400'000, 400'000).events.empty());
}

}  // namespace
}  // namespace halvern::peer_net
