// The media road over a real connection: FrameSender → PeerLinkDatagramPath
// → QUIC datagrams → VideoReceiver → Reassembler, with feedback, NACKs and
// pings going back to the sender.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "media-transport/FrameSender.hpp"
#include "peer-net/DatagramLoop.hpp"
#include "peer-net/PeerLinkDatagramPath.hpp"
#include "peer-net/VideoReceiver.hpp"
#include "peer-net/tests/NetTestSupport.hpp"
#include "peer-net/tests/X264Frames.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using base::Bytes;
using viewer_protocol::Datagram;

// The host's side of the viewer's datagrams: feedback and NACKs into the
// sender, ping requests answered.
asio::awaitable<void> hostDatagrams(std::shared_ptr<HalvernSession> session, media_transport::FrameSender* sender,
                                    std::shared_ptr<Sleeper> sleeper, CancelSignal cancel) {
  // The handler below captures this by reference, which holds because the loop is awaited in the
  // same coroutine frame.
  PeerLinkDatagramConnection connection(session->connection());
  DatagramLoop::OnFailure onFailure;
  DatagramLoop::Sleep sleep = [sleeper, cancel](uint64_t micros) { return sleeper->sleep(micros, cancel); };
  // `sender` is a raw pointer, so the caller must keep the sender until this coroutine has ended;
  // runRoad does so by awaiting it before returning.
  DatagramLoop::Handler handler = [sender, &connection](Bytes bytes) -> NetResult<void> {
    auto datagram = Datagram::decode(bytes);
    if (!datagram) return {};
    if (const auto* feedback = std::get_if<viewer_protocol::TransportFeedback>(&datagram->value)) {
      sender->onFeedback(*feedback);
    } else if (const auto* nack = std::get_if<viewer_protocol::Nack>(&datagram->value)) {
      sender->retransmit(*nack);
    } else if (const auto* ping = std::get_if<viewer_protocol::Ping>(&datagram->value); ping && !ping->isResponse) {
      // A copy with just the flag changed: the time goes back as it came, so the viewer can
      // subtract it from its own clock. Echoes are not answered, or two sides would bounce one
      // ping for ever.
      viewer_protocol::Ping echo = *ping;
      echo.isResponse = true;
      if (auto reply = Datagram(echo).encoded()) (void)connection.sendDatagram(*reply);
    }
    return {};
  };
  (void)co_await DatagramLoop::receive(connection, onFailure, sleep, handler, cancel);
}

// Filled by the receiving coroutine and read by the test's thread, hence the mutex.
struct Received {
  std::mutex mutex;
  // Keyed by sequence number, so a frame delivered twice would still take one entry.
  std::map<uint32_t, Bytes> frames;
  int keyframeRequests = 0;
};

asio::awaitable<void> receiveVideo(std::shared_ptr<VideoReceiver> receiver, std::shared_ptr<Received> received,
                                   CancelSignal cancel) {
  std::function<NetResult<void>(VideoReceiver::Event)> handler = [received](VideoReceiver::Event event) -> NetResult<void> {
    std::lock_guard lock(received->mutex);
    if (event.kind == VideoReceiver::Event::Kind::frame) {
      received->frames[event.frame.frameSeq] = std::move(event.frame.data);
    } else {
      ++received->keyframeRequests;
    }
    return {};
  };
  (void)co_await receiver->run(handler, cancel);
}

asio::awaitable<void> tickVideo(std::shared_ptr<VideoReceiver> receiver, CancelSignal cancel) {
  // Does nothing, so no key frame is made on request. After a loss the receiver has to wait for
  // the next one already in the recorded sequence.
  std::function<asio::awaitable<void>()> onKeyframe = []() -> asio::awaitable<void> { co_return; };
  co_await receiver->runTicker(VideoReceiver::tickIntervalMicros, onKeyframe, cancel);
}

struct RoadResult {
  std::map<uint32_t, Bytes> sentBySeq;
  std::map<uint32_t, Bytes> delivered;
  media_transport::Reassembler::Statistics stats;
  std::optional<uint64_t> rtt;
};

// Sends the frames over a fresh connection and returns what was sent, what arrived and the
// receiver's counts. The steps at the end are ordered so that the results are read after the
// coroutines have stopped.
RoadResult runRoad(double loss, int frames) {
  // Uses running time in place of the hand-moved sleeper, since ticks, pings and resends have to
  // happen while frames flow.
  ConnectedPair net(std::make_shared<ContinuousSleeper>());
  const auto& records = x264Frames(frames, 640, 360, 30, 3'000'000);
  auto sender = makeFrameSender(net.pair.host, std::nullopt);
  auto* path = dynamic_cast<PeerLinkDatagramPath*>(&sender->path());
  if (loss > 0) {
    // Shared pointers, so copies of the hook draw from one series and lock the same mutex. The
    // fixed seed keeps that series the same from run to run.
    auto random = std::make_shared<std::minstd_rand>(7);
    auto mutex = std::make_shared<std::mutex>();
    // Returns true for about one datagram in twenty at a loss of 0.05. The hook sits on the
    // sender's path alone; ping echoes leave through hostDatagrams' own connection object.
    path->setLossHook([random, mutex, loss](media_transport::ByteView) {
      std::lock_guard lock(*mutex);
      return std::uniform_real_distribution<double>(0, 1)(*random) < loss;
    });
  }
  auto receiver = std::make_shared<VideoReceiver>(net.pair.viewer);
  auto received = std::make_shared<Received>();
  CancelSignal cancel;
  auto hostLoop = net.loop.start(hostDatagrams(net.pair.host, sender.get(), net.timers, cancel));
  auto readLoop = net.loop.start(receiveVideo(receiver, received, cancel));
  auto ticker = net.loop.start(tickVideo(receiver, cancel));

  RoadResult result;
  for (const auto& record : records) {
    auto sent = sender->send(record.bytes, record.keyframe, false, 0, false);
    EXPECT_TRUE(sent.has_value());
    // lastSent() has to be read before the next send replaces it. Frames the sender did not take
    // are left out, so they are not waited for below.
    if (sent && *sent) result.sentBySeq[sender->lastSent().frameSeq] = record.bytes;
    // About 250 frames a second: the send queue never fills.
    std::this_thread::sleep_for(4ms);
  }
  // Every frame sent is either delivered or reported (lost, or dropped
  // while a key frame was awaited) once the reassembler gives it up.
  const auto settled = [&] {
    // Adds up the three ways a frame can end and compares them with the frames really sent.
    const auto s = receiver->statistics();
    return s.framesDelivered + s.framesLost + s.framesDroppedAwaitingKeyframe >=
           static_cast<int64_t>(result.sentBySeq.size());
  };
  // Waits about 5 seconds at most; if frames are still open then, the tests' own counts fail.
  for (int i = 0; i < 500 && !settled(); ++i) std::this_thread::sleep_for(10ms);
  // Cancel and close first, then wait for all three: they use the sender, the receiver and
  // `received`, which are locals here.
  cancel.cancel();
  net.pair.host->close(viewer_protocol::SessionEndReason::user);
  await(hostLoop);
  await(readLoop);
  await(ticker);
  result.stats = receiver->statistics();
  result.rtt = receiver->smoothedRTTMicros();
  std::lock_guard lock(received->mutex);
  result.delivered = received->frames;
  return result;
}

TEST(MediaRoadTest, X264FramesArriveByteExact) {
  auto road = runRoad(0, 300);
  // Checked first, because a frame refused by the sender would make the later counts meaningless.
  ASSERT_EQ(road.sentBySeq.size(), 300u);
  EXPECT_EQ(road.stats.framesDelivered, 300);
  EXPECT_EQ(road.stats.framesLost, 0);
  ASSERT_EQ(road.delivered.size(), 300u);
  for (const auto& [seq, bytes] : road.delivered) {
    // The check comes before at(), which throws on an unknown key; `<< seq` names the frame.
    ASSERT_TRUE(road.sentBySeq.contains(seq)) << seq;
    EXPECT_EQ(bytes, road.sentBySeq.at(seq)) << "frame " << seq;
  }
  // The viewer's pings came back through the host.
  EXPECT_TRUE(road.rtt.has_value());
}

TEST(MediaRoadTest, UnderLossEveryFrameIsDeliveredWholeOrReported) {
  auto road = runRoad(0.05, 300);
  ASSERT_EQ(road.sentBySeq.size(), 300u);
  // Equality, not just "at least": a frame counted both as lost and as delivered would push the
  // sum past 300.
  EXPECT_EQ(road.stats.framesDelivered + road.stats.framesLost + road.stats.framesDroppedAwaitingKeyframe, 300);
  // Ties the handler's view to the receiver's count: each delivered frame reached the handler
  // under its own number.
  EXPECT_EQ(static_cast<int64_t>(road.delivered.size()), road.stats.framesDelivered);
  for (const auto& [seq, bytes] : road.delivered) {
    EXPECT_EQ(bytes, road.sentBySeq.at(seq)) << "frame " << seq;
  }
  // Repair and resending win most frames back.
  EXPECT_GT(road.stats.framesDelivered, 200);
  // Shows that some repair took place. Either kind is enough, so the sum is tested and not each
  // count.
  EXPECT_GT(road.stats.fragmentsRecovered + road.stats.retransmissionsReceived, 0);
}

}  // namespace
}  // namespace halvern::peer_net
