// The feedback-driven half of FrameSender: resending, the in-flight limit and
// the bookkeeping that feeds them.
#include <algorithm>

#include "media-transport/FrameSender.hpp"
#include "viewer-protocol/SerialNewer.hpp"
#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::media_transport {
namespace {

// Frame numbers wrap: a - b as a signed 32-bit value.
int32_t seqDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Stops at zero instead of wrapping: callers read the clock before taking the lock, so another
// thread may have stored a time later than now.
uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

// Estimates when frames left the path's queue by matching the queued byte count against frame
// sizes, newest first. Without a count, every frame sent so far is taken as gone.
void FrameSender::accountDepartures(std::optional<int64_t> queued, uint64_t now) {
  State& s = state_;
  if (s.inFlightLimitMicros == 0) return;
  const uint64_t previous = s.observedMicros;
  s.observedMicros = std::max(previous, now);
  uint32_t j = s.frameSeq;
  const uint32_t i = s.departedThrough;
  if (j == i) return;
  if (queued && *queued > 0) {
    // Walk back from the newest frame over what is still queued.
    int64_t sum = 0;
    // A partly queued frame counts as queued: with 1,000-byte frames 8, 9 and 10 and 1,500 bytes
    // queued, the walk passes 10 and 9 and stops at 8.
    while (sum < *queued && j != i && s.sentAt[j % 256].seq == j) {
      sum += s.sentAt[j % 256].bytes;
      j -= 1;
    }
  }
  if (seqDiff(j, i) <= 0) return;
  const uint32_t first = seqDiff(j, i) > 256 ? j - 255 : i + 1;
  for (uint32_t k = first;; ++k) {
    SentAt& e = s.sentAt[k % 256];
    // A frame sent before the previous look had not been seen to leave by then, so that look's
    // time is used; otherwise its send time is.
    if (e.seq == k) e.departed = queued && e.micros < previous ? previous : e.micros;
    if (k == j) break;
  }
  s.departedThrough = j;
}

// Judges by the oldest departed frame that no report covers yet, measured against the lowest
// recent report delay. Frames still in the local queue do not count.
bool FrameSender::tooMuchInFlight(uint64_t now) const {
  const State& s = state_;
  const uint64_t limit = s.inFlightLimitMicros;
  if (limit == 0 || !s.highestSeen || *s.highestSeen == s.frameSeq) return false;
  const uint64_t floor = std::min(s.reportDelayFloor.previous, s.reportDelayFloor.current);
  if (floor == kMax) return false;
  // Saturating sums: a huge limit must not wrap to a small one.
  const auto plus = [](uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; };
  // Missing reports must not keep the answer at true for good: with a 100 ms limit and a 20 ms
  // floor it turns false 120 ms after the last send.
  if (since(now, s.sentAt[s.frameSeq % 256].micros) >= plus(limit, floor)) return false;
  const bool fresh = s.lastReportMicros && since(now, *s.lastReportMicros) <= limit;
  uint32_t start = *s.highestSeen + 1;
  if (seqDiff(s.frameSeq, *s.highestSeen) > 256) {
    if (!fresh) return true;
    start = s.frameSeq - 255;
  }
  for (uint32_t k = start; seqDiff(s.departedThrough, k) >= 0; ++k) {
    const SentAt& e = s.sentAt[k % 256];
    const uint64_t age = since(now, e.departed != 0 ? e.departed : e.micros);
    // While reports keep coming, a frame this old is passed over as lost. With the same figures,
    // an age of 250 ms is skipped, and a next frame aged 150 ms exceeds 120 ms and gives true.
    if (fresh && age > plus(floor, plus(limit, limit))) {
      if (k == s.frameSeq) return false;
      continue;
    }
    return age > plus(floor, limit);
  }
  return false;
}

void FrameSender::noteReport(uint32_t h, uint64_t now) {
  State& s = state_;
  s.lastReportMicros = now;
  if (seqDiff(s.frameSeq, h) >= 0 && (!s.highestSeen || viewer_protocol::serialNewer(h, *s.highestSeen))) {
    s.highestSeen = h;
  }
  const SentAt& e = s.sentAt[h % 256];
  // Unused ring entries carry number 0, so a report of 0 would match one of them.
  if (h == 0 || e.seq != h || seqDiff(h, s.floorFromSeq) < 0) return;
  DelayFloor& f = s.reportDelayFloor;
  // The minimum spans two windows that turn over after five seconds, so an old low delay expires;
  // a gap of ten seconds clears both.
  if (f.since < now) {
    if (now - f.since > 9'999'999) {
      f = {kMax, kMax, now};
    } else if (now - f.since > 4'999'999) {
      f = {f.current, kMax, now};
    }
  }
  f.current = e.micros < now ? std::min(now - e.micros, f.current) : 0;
}

void FrameSender::noteHeard(uint64_t now) {
  State& s = state_;
  // After 300 ms of silence, frames from before the gap are no longer resent. A resume keyframe
  // recorded since the viewer was last heard stays eligible, along with what follows it.
  if (!s.relayed && s.heardMicros && since(now, *s.heardMicros) > 299'999) {
    s.resendFromSeq = !s.resumeKeyframe || *s.heardMicros >= s.resumeKeyframe->micros ? s.frameSeq + 1
                                                                                      : s.resumeKeyframe->seq;
  }
  s.heardMicros = now;
}

void FrameSender::onFeedback(const viewer_protocol::TransportFeedback& feedback) {
  const uint64_t now = clock_();
  const bool inFlight = inFlightOn_.load(std::memory_order_acquire);
  const std::optional<int64_t> queued = inFlight ? path_->queuedBytes() : std::nullopt;
  std::lock_guard lock(mutex_);
  if (inFlight) accountDepartures(queued, now);
  noteHeard(now);
  noteReport(feedback.highestFrameSeq, now);
  if (!state_.fixedGroupSize) state_.fec.onFeedback(feedback, now);
}

void FrameSender::retransmit(const viewer_protocol::Nack& nack) {
  const uint64_t now = clock_();
  std::lock_guard lock(mutex_);
  State& s = state_;
  int64_t budget = std::min(path_->sendBufferSpace(), static_cast<int64_t>(s.tokens));
  int64_t spent = 0;
  const int copies = config_.duplicateAboveLoss && !s.fixedGroupSize && *config_.duplicateAboveLoss <= s.fec.lossEstimate
                         ? 2
                         : 1;
  const uint64_t roundTrip = s.fec.roundTripMicros().value_or(0);
  // A resend needs about a round trip to show up in the next NACK: at 40 ms, a fragment waits at
  // least 30 ms between resends.
  const uint64_t firstWait = roundTrip * 3 / 4;
  const uint64_t interval = std::max(config_.minIntervalMicros, firstWait);
  noteHeard(now);

  for (const viewer_protocol::NackEntry& entry : nack.entries) {
    if (entry.isWholeFrame()) {
      const RetransmitBuffer::FrameRecord* record = s.buffer.frame(entry.frameSeq);
      if (!record || config_.maxAgeMicros < now - record->sentMicros) {
        s.statistics.retransmissionsRefused += 1;
        continue;
      }
      for (int64_t f = 0; f < record->fragments; ++f) {
        resendFragment(entry.frameSeq, f, now, budget, spent, copies, firstWait, interval);
      }
      continue;
    }
    entry.forEachFragment(
        [&](int f) { resendFragment(entry.frameSeq, f, now, budget, spent, copies, firstWait, interval); });
  }
  s.tokens -= static_cast<double>(spent);
}

void FrameSender::resendFragment(uint32_t seq, int64_t fragment, uint64_t now, int64_t& budget, int64_t& spent,
                                 int copies, uint64_t firstWait, uint64_t interval) {
  State& s = state_;
  const auto refuse = [&] { s.statistics.retransmissionsRefused += 1; };
  if (s.resendFromSeq && seqDiff(seq, *s.resendFromSeq) < 0) return refuse();
  const std::optional<int64_t> index = s.buffer.slot(seq, fragment, now, config_.maxAgeMicros);
  if (!index) return refuse();
  RetransmitBuffer::Slot& slot = s.buffer.slotAt(*index);
  if (slot.resends >= config_.maxResendsPerFragment) return refuse();
  if (slot.resends > 0) {
    if (since(now, slot.lastResendMicros) < interval) return refuse();
  } else {
    const SentAt& e = s.sentAt[seq % 256];
    if (e.seq == seq) {
      uint64_t hold = 0;
      if (s.firstCopyHoldBitsPerSecond > 0) {
        // Microseconds the whole frame takes at the hold rate: 100,000 bytes at 20 Mbit/s give
        // 40,000, so a NACK sooner than 40 ms after sending is refused.
        hold = static_cast<uint64_t>(static_cast<double>(e.bytes) * 8'000'000.0 / s.firstCopyHoldBitsPerSecond);
      }
      if (since(now, e.micros) < std::max(firstWait, hold)) return refuse();
    }
  }
  const int64_t length = slot.length;
  // Later, shorter fragments may still fit, so the caller keeps going.
  if (budget < length) return refuse();

  const base::ByteView stored = s.buffer.bytes(*index);
  // Works on a copy so the stored datagram keeps its original flags.
  s.scratch.assign(stored.begin(), stored.end());
  s.scratch[10] |= viewer_protocol::VideoFlags::retransmission.rawValue;  // the video header's flags byte
  const auto sendOnce = [&] {
    if (!path_->send(base::Bytes(s.scratch))) return false;
    budget -= length;
    spent += length;
    s.statistics.datagramsRetransmitted += 1;
    s.statistics.bytesRetransmitted += length;
    return true;
  };
  // A failed send is dropped: the slot stays as it was and the next fragment is tried.
  if (!sendOnce()) return;
  // The second copy is optional: both together count as one resend of the slot, though each is
  // charged to the budget.
  if (copies == 2 && budget >= length) (void)sendOnce();
  slot.resends += 1;
  slot.lastResendMicros = now;
}

}  // namespace halvern::media_transport
