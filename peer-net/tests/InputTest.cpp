// A viewer's input over the input stream and its datagram copies, into the
// agent's input sequencer, under loss and reordering of the datagrams.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>

#include "media-transport/InputSequencer.hpp"
#include "peer-net/DatagramLoop.hpp"
#include "peer-net/InputReceiver.hpp"
#include "peer-net/InputSender.hpp"
#include "peer-net/tests/NetTestSupport.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using media_transport::InputSequencer;
using base::Bytes;
using viewer_protocol::Datagram;
using viewer_protocol::InputEvent;

// The agent's side: stream batches and datagram copies into one sequencer,
// all on the loop's thread. Datagrams are dropped or held back by a seeded
// rule before they reach it.
struct HostInput {
  InputSequencer sequencer;
  std::vector<uint16_t> appliedKeys;
  int64_t inputDatagrams = 0;
  // A fixed seed gives the same series of draws in each run; which datagram meets which draw still
  // depends on arrival.
  std::minstd_rand random{11};
  double loss = 0;
  std::deque<Datagram> held;

  // Batches from datagrams are passed with true, those from the stream in onBatch with false; both
  // feed the same sequencer, which has to sort out the copies. Just key events are recorded.
  void apply(const Datagram& datagram) {
    const auto handler = [this](const InputEvent& event) {
      if (const auto* key = std::get_if<InputEvent::Key>(&event.value)) appliedKeys.push_back(key->code);
    };
    if (const auto* batch = std::get_if<Datagram::InputBatch>(&datagram.value)) {
      sequencer.receive(viewer_protocol::InputBatch{batch->seq, batch->events}, true, handler);
    } else if (const auto* pointer = std::get_if<viewer_protocol::PointerState>(&datagram.value)) {
      sequencer.receive(*pointer, handler);
    }
  }
  // Bytes that do not decode are ignored and not counted. The count is taken before the loss rule,
  // so it tells what arrived, not what was applied.
  void onDatagram(Bytes bytes) {
    auto datagram = Datagram::decode(bytes);
    if (!datagram) return;
    ++inputDatagrams;
    // One draw decides all three fates. With a loss of 0.3, below 0.3 the datagram is dropped,
    // from 0.3 to 0.65 it is held, and above that it is applied.
    const double draw = std::uniform_real_distribution<double>(0, 1)(random);
    if (draw < loss) return;
    // Every other surviving datagram waits for the next one: reordering.
    if (draw < loss + (1 - loss) / 2) {
      held.push_back(std::move(*datagram));
      return;
    }
    // The newer datagram goes in first and the held ones follow in arrival order, which is what
    // puts them out of sequence. Those still held when no later datagram gets through are never
    // applied from here.
    apply(*datagram);
    while (!held.empty()) {
      apply(held.front());
      held.pop_front();
    }
  }
  void onBatch(viewer_protocol::InputBatch batch) {
    sequencer.receive(batch, false, [this](const InputEvent& event) {
      if (const auto* key = std::get_if<InputEvent::Key>(&event.value)) appliedKeys.push_back(key->code);
    });
  }
};

// The shared pointers are taken by value so that session and input outlive each suspension.
// `connection` lives in this coroutine's frame for as long as the loop uses it.
asio::awaitable<void> hostDatagrams(std::shared_ptr<HalvernSession> session, std::shared_ptr<HostInput> input,
                                    std::shared_ptr<Sleeper> sleeper, CancelSignal cancel) {
  PeerLinkDatagramConnection connection(session->connection());
  DatagramLoop::OnFailure onFailure;
  DatagramLoop::Sleep sleep = [sleeper, cancel](uint64_t micros) { return sleeper->sleep(micros, cancel); };
  // Always reports success, so an odd datagram cannot end the loop; that is left to the cancel
  // signal or the connection's end.
  DatagramLoop::Handler handler = [input](Bytes bytes) -> NetResult<void> {
    input->onDatagram(std::move(bytes));
    return {};
  };
  (void)co_await DatagramLoop::receive(connection, onFailure, sleep, handler, cancel);
}

// Takes no cancel signal: it returns when the input stream ends, so a test must close the session
// before it awaits this.
asio::awaitable<void> hostStream(std::shared_ptr<HalvernSession> session, std::shared_ptr<HostInput> input) {
  std::function<void(viewer_protocol::InputBatch)> handle = [input](viewer_protocol::InputBatch batch) {
    input->onBatch(std::move(batch));
  };
  co_await InputReceiver::run(session, handle);
}

asio::awaitable<NetResult<std::shared_ptr<InputSender>>> makeSender(std::shared_ptr<HalvernSession> session,
                                                                    std::optional<std::vector<std::string>> features) {
  co_return co_await InputSender::make(session, features, 8'000, 15'000);
}

// A press without its release, so each batch adds exactly one code to appliedKeys.
std::vector<InputEvent> keyPress(uint16_t code) {
  return {InputEvent{InputEvent::Key{code, true, {}}}};
}

TEST(InputTest, EveryBatchIsAppliedOnceAndInOrderUnderLossAndReordering) {
  ConnectedPair net;
  auto input = std::make_shared<HostInput>();
  input->loss = 0.3;
  CancelSignal cancel;
  // Both receivers are started before the sender exists, so the first batch already finds a reader
  // on either way.
  auto datagrams = net.loop.start(hostDatagrams(net.pair.host, input, net.sleeper, cancel));
  auto stream = net.loop.start(hostStream(net.pair.host, input));
  auto sender = net.loop.run(makeSender(net.pair.viewer, std::vector<std::string>{"inputDatagrams"}));
  ASSERT_TRUE(sender);
  ASSERT_TRUE((*sender)->usesDatagrams());
  for (uint16_t code = 1; code <= 100; ++code) {
    (*sender)->send(keyPress(code));
    // Batch repeats go out after their delay.
    net.sleeper->advance(15'000);
  }
  (*sender)->send({});  // nothing to send, nothing scheduled
  // HostInput has no lock, so even this read is run on the loop's thread, where the receivers
  // change it.
  const auto applied = [&] { return net.loop.run([](std::shared_ptr<HostInput> input) -> asio::awaitable<size_t> {
                               co_return input->appliedKeys.size();
                             }(input)); };
  // Waits about 2.5 seconds at most. Running out of time is no failure by itself; the comparison
  // below then shows what is absent.
  for (int i = 0; i < 500 && applied() < 100; ++i) std::this_thread::sleep_for(5ms);
  auto result = net.loop.run([](std::shared_ptr<HostInput> input) -> asio::awaitable<std::pair<std::vector<uint16_t>, InputSequencer::Statistics>> {
    co_return std::pair{input->appliedKeys, input->sequencer.statistics()};
  }(input));
  std::vector<uint16_t> expected(100);
  std::iota(expected.begin(), expected.end(), 1);
  // Comparing the whole list catches a gap, a repeat and a swap at once.
  EXPECT_EQ(result.first, expected);
  EXPECT_EQ(result.second.batchesApplied, 100);
  // Shows that second copies did arrive and were discarded; without them the exact list would
  // prove little.
  EXPECT_GT(result.second.duplicateBatches, 0);
  // The signal ends the datagram loop and the close ends the stream reader. Both come before the
  // waits, which would otherwise block.
  cancel.cancel();
  net.pair.viewer->close(viewer_protocol::SessionEndReason::user);
  await(datagrams);
  await(stream);
}

TEST(InputTest, HostWithoutInputDatagramsGetsEverythingOnTheStream) {
  ConnectedPair net;
  auto input = std::make_shared<HostInput>();
  CancelSignal cancel;
  auto datagrams = net.loop.start(hostDatagrams(net.pair.host, input, net.sleeper, cancel));
  auto stream = net.loop.start(hostStream(net.pair.host, input));
  // No feature list from the host means no datagram copies.
  auto sender = net.loop.run(makeSender(net.pair.viewer, std::nullopt));
  ASSERT_TRUE(sender);
  EXPECT_FALSE((*sender)->usesDatagrams());
  for (uint16_t code = 1; code <= 20; ++code) (*sender)->send(keyPress(code));
  const auto applied = [&] { return net.loop.run([](std::shared_ptr<HostInput> input) -> asio::awaitable<std::pair<size_t, int64_t>> {
                               co_return std::pair{input->appliedKeys.size(), input->inputDatagrams};
                             }(input)); };
  for (int i = 0; i < 500 && applied().first < 20; ++i) std::this_thread::sleep_for(5ms);
  // Twenty keys and not one datagram, so they can only have come over the stream.
  EXPECT_EQ(applied(), (std::pair<size_t, int64_t>{20, 0}));
  cancel.cancel();
  net.pair.viewer->close(viewer_protocol::SessionEndReason::user);
  await(datagrams);
  await(stream);
}

TEST(InputTest, ReceiverStopsAtAnOversizedFrameWithoutReadingIt) {
  ConnectedPair net;
  auto input = std::make_shared<HostInput>();
  auto stream = net.loop.start(hostStream(net.pair.host, input));
  // The callback fulfils a promise while this thread blocks on its future, so the captured
  // reference stays valid. The stream is opened by hand to write bytes that InputSender would not
  // produce.
  std::promise<peer_link::PeerLinkResult<peer_link::PeerLinkSendStream>> opened;
  auto connection = net.pair.viewer->connection();
  connection.openUni([&opened](auto result) { opened.set_value(std::move(result)); });
  auto uni = opened.get_future().get();
  ASSERT_TRUE(uni);
  // One good plain frame, then a length of 1,048,577.
  auto good = InputEvent::frame(keyPress(5));
  Bytes bytes = *good;
  // Big-endian 0x00100001, one above 1,048,576. No payload follows, so a receiver that tried to
  // read the frame would wait for bytes that never come.
  const Bytes tooLong = {0x00, 0x10, 0x00, 0x01};
  bytes.insert(bytes.end(), tooLong.begin(), tooLong.end());
  std::promise<peer_link::PeerLinkResult<void>> written;
  uni->writeAll(bytes, [&written](auto result) { written.set_value(std::move(result)); });
  ASSERT_TRUE(written.get_future().get());
  await(stream);  // returned on its own, the connection still open
  // The bad length ends the reading of this stream, not the session.
  EXPECT_EQ(net.pair.host->connection().closeReason(), std::nullopt);
  auto keys = net.loop.run([](std::shared_ptr<HostInput> input) -> asio::awaitable<std::vector<uint16_t>> {
    co_return input->appliedKeys;
  }(input));
  // The good frame ahead of the bad length was still handed over.
  EXPECT_EQ(keys, std::vector<uint16_t>{5});
}

}  // namespace
}  // namespace halvern::peer_net
