/*
 * Simulates a network path as a discrete-event model in virtual microseconds. A datagram given to
 * send() is lost, dropped at the full queue, or waits for the bottleneck; advanceTo() then moves
 * it from waiting_ through inService_ and flying_ to arrive(), which feeds the reassembler and the
 * feedback builder. At fixed intervals report() turns their state into feedback that travels back
 * through reports_ and is returned by advanceTo(). Datagrams enter at now_, so a caller advances
 * the clock to the sending time before it calls send().
 */
#include "test-support/LinkSimulator.hpp"

#include <algorithm>
#include <cmath>

#include "viewer-protocol/Datagram.hpp"

namespace halvern::test_support {

using namespace media_transport;


using viewer_protocol::Datagram;

LinkSimulator::LinkSimulator(Config config, uint64_t startMicros)
    : config_(std::move(config)),
      now_(startMicros),
      random_(config_.seed),
      nextReport_(startMicros + config_.feedbackIntervalMicros),
      reassembler_(Reassembler::Config{}) {}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, giving a
// value from 0 up to but not including 1.
double LinkSimulator::uniform() { return static_cast<double>(random_() >> 11) * 0x1.0p-53; }

bool LinkSimulator::lose() {
  if (config_.burstEnter > 0) {
    // The state moves before the datagram is judged, so the one that starts a burst is itself
    // lost. With burstExit at 0.3 a burst lasts about 1 / 0.3, or 3.3 datagrams on average. No
    // number is drawn while burstEnter is 0, so switching bursts on changes the random sequence of
    // a run.
    burstBad_ = burstBad_ ? uniform() >= config_.burstExit : uniform() < config_.burstEnter;
    if (burstBad_) return true;
  }
  return config_.randomLoss > 0 && uniform() < config_.randomLoss;
}

double LinkSimulator::rateAt(uint64_t t) const {
  double rate = config_.bitsPerSecond;
  for (const CapacityStep& step : config_.steps) {
    // Relies on the steps being in time order. A step counts from its own microsecond on: with one
    // at 2,000,000, time 1,999,999 still has the earlier rate.
    if (step.atMicros > t) break;
    rate = step.bitsPerSecond;
  }
  return rate;
}

PathResult LinkSimulator::send(ByteView datagram) {
  totals_.sent += 1;
  totals_.sentBytes += static_cast<int64_t>(datagram.size());
  // Loss is decided ahead of the queue, so a lost datagram takes up neither queue space nor link
  // time. The sender gets the same result for loss, drop and acceptance, and learns the difference
  // only from feedback.
  if (lose()) {
    totals_.droppedForLoss += 1;
    return {};
  }
  const auto size = static_cast<int64_t>(datagram.size());
  // The datagram in service isn't counted. With 250,000 bytes and datagrams of 1200, 208 can wait
  // (249,600) and the next one is dropped.
  if (waitingBytes_ + size > config_.queueBytes) {
    totals_.droppedForQueue += 1;
    totals_.lastQueueDropMicros = now_;
    return {};
  }
  waiting_.push_back(Packet{Bytes(datagram.begin(), datagram.end()), now_, 0, 0});
  waitingBytes_ += size;
  if (!inService_) startService(now_);
  return {};
}

void LinkSimulator::startService(uint64_t t) {
  if (waiting_.empty()) return;
  Packet packet = std::move(waiting_.front());
  waiting_.pop_front();
  waitingBytes_ -= static_cast<int64_t>(packet.bytes.size());
  packet.service = t;
  // A rate of 0 or less would never serve: a link is at least 1 bit/s.
  const double micros = static_cast<double>(packet.bytes.size()) * 8.0 / std::max(rateAt(t), 1.0) * 1e6;
  // The rate is the one at the start of service, so a capacity step affects only datagrams started
  // after it. 1000 bytes at 8 Mbit/s take 1000 microseconds.
  packet.due = t + static_cast<uint64_t>(std::ceil(micros));
  inService_ = std::move(packet);
}

void LinkSimulator::arrive(Packet& packet) {
  totals_.delivered += 1;
  totals_.deliveredBytes += static_cast<int64_t>(packet.bytes.size());
  const uint64_t viewerNow = now_;
  // Wraps modulo 2^32 by design. With the default offset and start time the first stamps are near
  // 0xFFFF4240 and pass zero about 48.6 ms into the run.
  const auto stamp = static_cast<uint32_t>(viewerNow) + config_.viewerClockOffset;
  if (recordArrivals) arrivals.emplace_back(viewerNow, packet.bytes);
  auto decoded = Datagram::decode(packet.bytes);
  // An undecodable datagram still counts as delivered and is recorded, but leaves no trace in the
  // feedback.
  if (!decoded) return;
  // Has to come before receive(), which takes the decoded datagram by move.
  builder_.observe(*decoded, stamp, static_cast<int64_t>(packet.bytes.size()));
  for (const ReassemblyEvent& event : reassembler_.receive(std::move(*decoded), viewerNow)) {
    if (const auto* lost = event.lost()) builder_.noteLost(lost->frameSeq);
  }
}

void LinkSimulator::report(uint64_t t) {
  // Expiring first puts frames that have just timed out into this report instead of the next.
  for (const ReassemblyEvent& event : reassembler_.expire(t)) {
    if (const auto* lost = event.lost()) builder_.noteLost(lost->frameSeq);
  }
  const auto stamp = static_cast<uint32_t>(t) + config_.viewerClockOffset;
  auto feedback = builder_.makeReport(stamp, 0, 0, reassembler_.acknowledgedFrameSeq());
  if (!feedback) return;
  // Through the wire format and back, as the sender would read it.
  auto bytes = Datagram(*feedback).encoded();
  if (!bytes) return;
  auto decoded = Datagram::decode(*bytes);
  if (!decoded) return;
  // Counted before the feedbackLost test, so the total includes reports that never reach the
  // sender.
  totals_.reports += 1;
  if (config_.feedbackLost) return;
  // The way back has a fixed delay without jitter, so reports_ stays sorted by due time and its
  // front is the next to arrive.
  reports_.push_back(
      Report{std::get<viewer_protocol::TransportFeedback>(decoded->value), t + config_.oneWayDelayMicros});
}

std::vector<viewer_protocol::TransportFeedback> LinkSimulator::advanceTo(uint64_t t) {
  std::vector<viewer_protocol::TransportFeedback> out;
  constexpr uint64_t never = UINT64_MAX;
  for (;;) {
    const uint64_t departure = inService_ ? inService_->due : never;
    const uint64_t arrival = flying_.empty() ? never : flying_.front().due;
    const uint64_t feedback = reports_.empty() ? never : reports_.front().due;
    // Takes the earliest of the four event kinds. At equal times the order of the branches
    // decides: departure, arrival, report, feedback. nextReport_ is always pending, so
    // feedbackIntervalMicros must be above 0 for time to move on.
    const uint64_t next = std::min({departure, arrival, nextReport_, feedback});
    if (next > t) break;
    now_ = std::max(now_, next);
    if (next == departure) {
      Packet packet = std::move(*inService_);
      inService_.reset();
      // Recorded before `due` changes its meaning from departure to arrival and before the bytes
      // are moved on.
      passages_.push_back(Passage{packet.entered, packet.service, packet.due, static_cast<int64_t>(packet.bytes.size()),
                                  packet.bytes.empty() ? uint8_t{0} : packet.bytes[0]});
      uint64_t jitter = 0;
      if (config_.jitterMicros > 0)
        jitter = static_cast<uint64_t>(uniform() * static_cast<double>(config_.jitterMicros));
      // The maximum keeps arrivals in sending order, which lets the front of flying_ be the
      // earliest. If the previous datagram arrives at 1,030,000 and this one would at 1,027,000,
      // it is held until 1,030,000.
      packet.due = std::max(lastArrivalDue_, packet.due + config_.oneWayDelayMicros + jitter);
      lastArrivalDue_ = packet.due;
      flying_.push_back(std::move(packet));
      // The next waiting datagram starts at the very moment this one leaves, so a filled queue
      // keeps the link busy without gaps.
      startService(now_);
    } else if (next == arrival) {
      Packet packet = std::move(flying_.front());
      flying_.pop_front();
      arrive(packet);
    } else if (next == nextReport_) {
      report(next);
      nextReport_ += config_.feedbackIntervalMicros;
    } else {
      out.push_back(std::move(reports_.front().feedback));
      reports_.pop_front();
    }
  }
  // The clock reaches t even when no event fell there, so the next send() enters at t.
  now_ = std::max(now_, t);
  return out;
}

}  // namespace halvern::test_support
