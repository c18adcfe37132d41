/*
 * Turns incoming datagrams into video frames and sends back feedback, resend requests and pings.
 * run() feeds each datagram through process(), while runTicker() calls tick() at intervals; both
 * share the reassembler, feedback and released frames in state_ under mutex_. Frames that expire()
 * frees during a tick wait in state_.released for process() to pick up, so the frame handler is
 * called only from run(). FeedbackChannel uses the same read loop at the other end and keeps just
 * the transport feedback.
 */
#include "peer-net/VideoReceiver.hpp"

#include <cmath>

#include "peer-net/DatagramConnection.hpp"
#include "peer-net/DatagramFailure.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using media_transport::ReassemblyEvent;
using base::Bytes;
using viewer_protocol::Datagram;

namespace {

std::optional<Bytes> encode(const Datagram& datagram) {
  auto bytes = datagram.encoded();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The read loop both ends share: reads until cancelled or lost, backing
// off 10 ms << streak (at most 1 s) after failed reads.
asio::awaitable<NetResult<void>> readLoop(const std::shared_ptr<HalvernSession>& session, const CancelSignal& cancel,
                                          const std::function<NetResult<void>(Bytes)>& process) {
  PeerLinkDatagramConnection connection(session->connection());
  // Counts failed reads in a row; one good read resets it. A lost connection or a cancel ends the
  // loop as success, and only an error from process is passed back.
  int64_t streak = 0;
  while (!cancel.isCancelled()) {
    auto read = co_await connection.readDatagram();
    if (read) {
      streak = 0;
      if (auto handled = process(std::move(*read)); !handled) co_return handled;
      continue;
    }
    if (cancel.isCancelled()) break;
    if (classifyDatagramFailure(read.error(), connection.closeReason()) == DatagramFailure::connectionLost) break;
    (void)co_await session->context().sleeper->sleep(datagramBackoffMicros(streak + 1), cancel);
    ++streak;
  }
  co_return NetResult<void>{};
}

}  // namespace

VideoReceiver::VideoReceiver(std::shared_ptr<HalvernSession> session, media_transport::ClockFunction clock)
    : session_(std::move(session)), clock_(std::move(clock)) {
  state_.released.reserve(16);
}

media_transport::Reassembler::Statistics VideoReceiver::statistics() const {
  std::lock_guard lock(mutex_);
  return state_.reassembler.statistics();
}

bool VideoReceiver::isAwaitingKeyframe() const {
  std::lock_guard lock(mutex_);
  return state_.reassembler.awaitingKeyframe();
}

std::optional<uint64_t> VideoReceiver::smoothedRTTMicros() const {
  std::lock_guard lock(mutex_);
  return state_.reassembler.smoothedRTTMicros();
}

VideoReceiver::Processed VideoReceiver::process(base::ByteView bytes, uint64_t arrival, uint64_t now) {
  Processed out;
  auto datagram = Datagram::decode(bytes);
  // Undecodable bytes give an empty result rather than an error, so one bad datagram does not end
  // the read loop.
  if (!datagram) return out;
  if (const auto* ping = std::get_if<viewer_protocol::Ping>(&datagram->value)) {
    // The reply carries the send time set in tick(), so at 1,050,000 a ping stamped 1,000,000
    // gives a sample of 50,000 microseconds. A stamp later than now is ignored, as the unsigned
    // subtraction would wrap.
    if (ping->isResponse && now >= ping->timeMicros) {
      const uint64_t sample = now - ping->timeMicros;
      std::lock_guard lock(mutex_);
      state_.reassembler.observeRTT(sample);
    }
    return out;
  }
  std::vector<ReassemblyEvent> pending;
  std::optional<viewer_protocol::Nack> nack;
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    // Observed before receive(), which is given the datagram by move. The arrival time is cut to
    // 32 bits, so it wraps about every 71.6 minutes.
    state_.feedback.observe(*datagram, static_cast<uint32_t>(arrival), static_cast<int64_t>(bytes.size()));
    // Frames left by earlier ticks go ahead of those this datagram completes.
    pending.swap(state_.released);
    state_.released.reserve(16);
    auto events = state_.reassembler.receive(std::move(*datagram), now);
    // Losses go into the feedback only; the loop over pending below passes on nothing but frames.
    for (const auto& event : events) {
      if (const auto* lost = event.lost()) state_.feedback.noteLost(lost->frameSeq);
    }
    pending.insert(pending.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    nack = state_.reassembler.makeNack(now);
    due = state_.reassembler.keyframeRequestDue(now);
  }
  if (nack) out.nack = encode(Datagram(std::move(*nack)));
  for (auto& event : pending) {
    if (auto* frame = std::get_if<media_transport::ReassembledFrame>(&event.value)) {
      out.events.push_back(Event{Event::Kind::frame, std::move(*frame), arrival});
    }
  }
  if (due) out.events.push_back(Event{Event::Kind::keyframeNeeded, {}, arrival});
  return out;
}

VideoReceiver::Tick VideoReceiver::tick(uint64_t now, uint64_t reportMicros, int64_t pingEvery) {
  Tick out;
  std::optional<viewer_protocol::TransportFeedback> report;
  std::optional<viewer_protocol::Nack> nack;
  std::optional<viewer_protocol::Ping> ping;
  {
    std::lock_guard lock(mutex_);
    // Anything that is not a loss is parked until process() next handles a datagram other than a
    // ping.
    for (auto& event : state_.reassembler.expire(now)) {
      if (const auto* lost = event.lost()) {
        state_.feedback.noteLost(lost->frameSeq);
      } else {
        state_.released.push_back(std::move(event));
      }
    }
    ++state_.ticks;
    // The first tick pings, then every pingEvery-th after it: with 20, ticks 1, 21 and 41.
    // pingEvery must not be zero.
    if ((state_.ticks - 1) % pingEvery == 0) {
      ++state_.pingID;
      ping = viewer_protocol::Ping{state_.pingID, false, now};
    }
    report = state_.feedback.makeReport(static_cast<uint32_t>(reportMicros), 0, 0, std::nullopt);
    nack = state_.reassembler.makeNack(now);
    out.keyframeDue = state_.reassembler.keyframeRequestDue(now);
  }
  if (report) out.feedback = encode(Datagram(std::move(*report)));
  if (nack) out.nack = encode(Datagram(std::move(*nack)));
  if (ping) out.ping = encode(Datagram(*ping));
  return out;
}

asio::awaitable<NetResult<void>> VideoReceiver::run(std::function<NetResult<void>(Event)> handler,
                                                    CancelSignal cancel) {
  auto connection = session_->connection();
  const std::function<NetResult<void>(Bytes)> onDatagram = [&](Bytes bytes) -> NetResult<void> {
    // With a loss of 0.25, about a quarter of the datagrams are dropped before process() sees
    // them. The lock is there for random_, which the draw changes.
    const double loss = simulatedLoss_.load();
    if (loss > 0) {
      std::uniform_real_distribution<double> draw(0.0, 1.0);
      double value = 0;
      {
        std::lock_guard lock(mutex_);
        value = draw(random_);
      }
      if (value < loss) return {};
    }
    const uint64_t arrival = clock_();
    const uint64_t now = clock_();
    auto processed = process(bytes, arrival, now);
    // Sent before the handler runs, so slow frame handling does not hold back the resend request.
    // A failed send is ignored; a lost connection is dealt with in the read loop.
    if (processed.nack) (void)connection.sendDatagram(*processed.nack);
    for (auto& event : processed.events) {
      if (auto handled = handler(std::move(event)); !handled) return handled;
    }
    return {};
  };
  co_return co_await readLoop(session_, cancel, onDatagram);
}

asio::awaitable<void> VideoReceiver::runTicker(uint64_t intervalMicros,
                                               std::function<asio::awaitable<void>()> onKeyframeNeeded,
                                               CancelSignal cancel) {
  const double intervalMillis = static_cast<double>(intervalMicros) / 1000.0;
  // Aims at one ping a second: 50,000 microseconds is 50 ms, so every 20th tick. Intervals over
  // two seconds round to 0 and are raised to 1, and a zero interval is handled apart to avoid
  // dividing by it.
  const int64_t pingEvery =
      intervalMicros == 0 ? 1 : std::max<int64_t>(1, static_cast<int64_t>(std::llround(1000.0 / intervalMillis)));
  PeerLinkDatagramConnection connection(session_->connection());
  while (!cancel.isCancelled()) {
    (void)co_await session_->context().sleeper->sleep(intervalMicros, cancel);
    if (cancel.isCancelled()) break;
    const uint64_t now = clock_();
    auto due = tick(now, clock_(), pingEvery);
    if (due.feedback) {
      auto sent = connection.sendDatagram(*due.feedback);
      // Only the feedback send is checked for a lost connection; its other failures are dropped
      // and the ticker goes on.
      if (!sent && classifyDatagramFailure(sent.error(), connection.closeReason()) == DatagramFailure::connectionLost) {
        break;
      }
    }
    if (due.nack) (void)connection.sendDatagram(*due.nack);
    if (due.ping) (void)connection.sendDatagram(*due.ping);
    // Awaited here, so the next interval starts only after the request has finished.
    if (due.keyframeDue && onKeyframeNeeded) co_await onKeyframeNeeded();
  }
}

std::optional<viewer_protocol::TransportFeedback> FeedbackChannel::decode(base::ByteView bytes) {
  auto datagram = Datagram::decode(bytes);
  if (!datagram) return std::nullopt;
  if (auto* feedback = std::get_if<viewer_protocol::TransportFeedback>(&datagram->value)) return std::move(*feedback);
  return std::nullopt;
}

// The handler returns no result to stop on, so the loop runs until a cancel or a lost connection;
// other datagram kinds are skipped.
asio::awaitable<void> FeedbackChannel::run(std::shared_ptr<HalvernSession> session,
                                           std::function<void(const viewer_protocol::TransportFeedback&)> handler,
                                           CancelSignal cancel) {
  const std::function<NetResult<void>(Bytes)> onDatagram = [&](Bytes bytes) -> NetResult<void> {
    if (auto feedback = decode(bytes)) handler(*feedback);
    return {};
  };
  (void)co_await readLoop(session, cancel, onDatagram);
}

}  // namespace halvern::peer_net
