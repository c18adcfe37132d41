/*
 * Turns the video and repair datagrams of one stream into an ordered run of frame and loss events.
 * receive() drops late datagrams, creates records for skipped frame numbers, files the fragment or
 * parity, and lets deliverReady release what is complete; expire() gives up stalled frames through
 * the same declareLost. They share pending_, an unsorted vector searched by frame number, and
 * lastDelivered_, up to which every frame is settled. A loss sets awaitingKeyframe_, which holds
 * back undecodable frames and drives keyframeRequestDue. receive() and expire() only move clock_
 * forward.
 */
#include "media-transport/Reassembler.hpp"

#include <algorithm>
#include <limits>

#include "media-transport/detail/RepairGroups.hpp"
#include "viewer-protocol/SerialNewer.hpp"

namespace halvern::media_transport {
namespace {

using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Wrapped distance read as signed: a = 2 and b = 0xFFFFFFFE give 4. The order is meaningful only
// for numbers less than 2^31 apart.
int32_t serialDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
bool precedes(uint32_t a, uint32_t b) { return serialDiff(a, b) < 0; }

// Sums and products stop at the maximum instead of wrapping, so a huge round-trip time yields a
// long wait and never a tiny one. satMul divides by k, which must not be zero.
uint64_t satAdd(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t satMul(uint64_t a, uint64_t k) { return a > kMax / k ? kMax : a * k; }
// Time since `since`; 0 when the caller hands in an earlier time, so a
// stale timestamp never reads as a huge age.
uint64_t elapsed(uint64_t now, uint64_t since) { return now >= since ? now - since : 0; }

}  // namespace

Reassembler::Reassembler(int64_t maxPendingFrames) : Reassembler(Config{.maxPendingFrames = maxPendingFrames}) {}

Reassembler::Reassembler(Config config) : config_(config) {}

// After resetReference this is empty although lastDeliveredFrame_ keeps its value, so no frame is
// acknowledged that the decoder can no longer refer to.
std::optional<uint32_t> Reassembler::acknowledgedFrameSeq() const {
  return hasReference_ ? lastDeliveredFrame_ : std::nullopt;
}

int64_t Reassembler::pendingBytes() const {
  int64_t total = 0;
  for (const Entry& e : pending_) total += e.record.footprint();
  return total;
}

uint64_t Reassembler::retransmitWaitMicros() const {
  if (!smoothedRTTMicros_) return config_.initialRetransmitWaitMicros;
  const uint64_t s = *smoothedRTTMicros_;
  // A quarter of the round trip and 2 ms are added as margin, with a floor of 10 ms. A round trip
  // of 40 ms gives 52 ms, while 4 ms gives 7 and is raised to 10.
  return std::max<uint64_t>(satAdd(satAdd(s, s / 4), 2'000), 10'000);
}

uint64_t Reassembler::tailWaitMicros() const { return std::max(retransmitWaitMicros(), config_.tailMicros); }

uint64_t Reassembler::progressWindowMicros() const {
  return std::max(retransmitWaitMicros(), config_.lossTimeoutMicros);
}

uint64_t Reassembler::holdLimitMicros() const {
  // The hold grows with slow paths: a round trip of 100 ms allows 600 ms instead of the default
  // 500. Without a sample the configured value applies.
  return std::max(satMul(smoothedRTTMicros_.value_or(0), 6), config_.maxHoldMicros);
}

uint64_t Reassembler::keyframeRetryWaitMicros() const {
  return std::max(satMul(retransmitWaitMicros(), 2), config_.keyframeRetryMicros);
}

uint64_t Reassembler::roundWindowMicros() const {
  // Leaves room for about three retransmission waits. A round trip of 40 ms gives 156 ms, and the
  // outer minimum keeps the result within maxHoldMicros.
  return std::min(std::max(satMul(retransmitWaitMicros(), 3), config_.lossTimeoutMicros), config_.maxHoldMicros);
}

// The pointer leads into pending_, so adding or erasing a record can invalidate it. Callers must
// look the record up again afterwards.
Reassembler::Entry* Reassembler::find(uint32_t frameSeq) {
  for (Entry& e : pending_) {
    if (e.frameSeq == frameSeq) return &e;
  }
  return nullptr;
}

std::optional<uint32_t> Reassembler::oldestPending() const {
  if (pending_.empty()) return std::nullopt;
  uint32_t oldest = pending_.front().frameSeq;
  for (const Entry& e : pending_) {
    if (precedes(e.frameSeq, oldest)) oldest = e.frameSeq;
  }
  return oldest;
}

std::vector<size_t> Reassembler::serialOrder() const {
  std::vector<size_t> order(pending_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const uint32_t base = oldestPending().value_or(0);
  // Distances from the oldest record order the records serially and form a
  // strict weak order whatever the spread of the numbers.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return pending_[a].frameSeq - base < pending_[b].frameSeq - base;
  });
  return order;
}

void Reassembler::erase(uint32_t frameSeq) {
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].frameSeq == frameSeq) {
      // The last record fills the hole, so erasing is cheap but leaves pending_ unordered. The
      // check avoids moving a record onto itself.
      if (i + 1 != pending_.size()) pending_[i] = std::move(pending_.back());
      pending_.pop_back();
      return;
    }
  }
}

Reassembler::Record Reassembler::placeholder(bool swallowed) const {
  Record r;
  // The age of a frame nobody has seen yet starts when its gap was noticed, so its timeouts run
  // from there.
  r.firstSeenMicros = r.lastArrivalMicros = r.lastFirstSendArrivalMicros = clock_;
  r.swallowed = swallowed;
  return r;
}

std::vector<ReassemblyEvent> Reassembler::receive(Datagram datagram, uint64_t nowMicros) {
  clock_ = std::max(clock_, nowMicros);
  return receive(std::move(datagram));
}

std::vector<ReassemblyEvent> Reassembler::receive(Datagram datagram) {
  Events events;
  auto* video = std::get_if<Datagram::Video>(&datagram.value);
  auto* fec = std::get_if<Datagram::Fec>(&datagram.value);
  if (!video && !fec) return events;
  const uint32_t f = video ? video->header.frameSeq : fec->header.frameSeq;

  // Frames up to lastDelivered_ are settled and must not be opened again. Before anything is
  // settled, a number 2^30 or more behind the highest seen also counts as late.
  if ((lastDelivered_ && serialDiff(f, *lastDelivered_) <= 0) ||
      (!lastDelivered_ && highestSeen_ && serialDiff(f, *highestSeen_) <= -1'073'741'824)) {
    ++statistics_.lateDatagrams;
    return events;
  }

  // This must come before the lookup: admit can add and erase records, which would invalidate a
  // pointer taken earlier. noteSilence runs for every datagram that is not late.
  admit(f, noteSilence(), events);

  Entry* entry = find(f);
  if (!entry) {
    pending_.push_back(Entry{f, placeholder(false)});
    entry = &pending_.back();
  }
  Record& record = entry->record;
  record.swallowed = false;

  const int64_t n = video ? video->header.fragmentCount : fec->header.frameFragmentCount;
  // The first header fixes the fragment count and sizes the arrays by it, so a datagram that
  // disagrees is ignored.
  if (record.headerKnown() && record.fragmentCount != n) return events;
  if (!record.headerKnown()) {
    record.display = video ? video->header.display : fec->header.display;
    record.flags = video ? video->header.flags : fec->header.flags;
    // The flag describes a single datagram and not the frame, so it is kept out of the flags
    // handed on at delivery.
    if (video) record.flags.remove(VideoFlags::retransmission);
    record.fragmentCount = n;
    record.fragments.assign(static_cast<size_t>(n), std::nullopt);
    record.groups.assign(static_cast<size_t>(n), 0);
    record.groupSlot.assign(static_cast<size_t>(n), -1);
    record.groupScanBudget = 2 * n;
    if (record.nackCount > 0) record.nackedBelow = n;
  }

  if (video) {
    onVideo(record, *video);
  } else {
    onRepair(record, *fec);
  }

  deliverReady(events);
  // Complete frames leave before the bounds are checked. Each round removes the oldest record and
  // then delivers again, because that loss may have been all that blocked later frames.
  while (!pending_.empty() && (static_cast<int64_t>(pending_.size()) > config_.maxPendingFrames ||
                               pendingBytes() > config_.maxPendingBytes)) {
    declareLost(*oldestPending(), events);
    deliverReady(events);
  }
  return events;
}

bool Reassembler::noteSilence() {
  bool silent = false;
  // The silence must be measured before lastDatagramMicros_ is overwritten. Frames left incomplete
  // by it are marked as swallowed, which later allows canSkipTo to pass over them.
  if (lastDatagramMicros_ && elapsed(clock_, *lastDatagramMicros_) >= progressWindowMicros()) {
    for (Entry& e : pending_) {
      if (!e.record.complete()) e.record.swallowed = true;
    }
    silent = true;
  }
  lastDatagramMicros_ = clock_;
  return silent;
}

void Reassembler::admit(uint32_t frameSeq, bool afterSilence, Events& events) {
  if (!highestSeen_) {
    highestSeen_ = frameSeq;
    return;
  }
  const int64_t d = serialDiff(frameSeq, *highestSeen_);
  if (d <= 0) return;
  const uint32_t before = *highestSeen_;
  highestSeen_ = frameSeq;
  if (d == 1) return;
  const int64_t gap = d - 1;

  // A short gap gets one empty record per missing frame: after 10, frame 14 creates 11, 12 and 13.
  // They can then time out like any other frame.
  if (gap <= config_.maxPendingFrames) {
    for (int64_t k = 1; k <= gap; ++k) {
      const uint32_t seq = before + static_cast<uint32_t>(k);
      if (!find(seq)) pending_.push_back(Entry{seq, placeholder(afterSilence)});
    }
    return;
  }

  // A jump too long to track: everything older is lost.
  for (;;) {
    const auto oldest = oldestPending();
    if (!oldest || !precedes(*oldest, frameSeq)) break;
    declareLost(*oldest, events);
  }
  // A long gap emits at most 64 loss events, while the statistics count it in full: a gap of 1000
  // gives 64 events and adds 1000.
  const int64_t reported = std::min<int64_t>(gap, 64);
  for (int64_t k = 1; k <= reported; ++k) {
    events.push_back(ReassemblyEvent{ReassemblyEvent::Lost{before + static_cast<uint32_t>(k)}});
  }
  statistics_.framesLost += gap;
  if (!awaitingKeyframe_) {
    awaitingKeyframe_ = true;
    lossSinceRequest_ = true;
  }
  // Everything before the new frame is now settled, so deliverReady waits for this frame next.
  lastDelivered_ = frameSeq - 1;
}

void Reassembler::onVideo(Record& record, Datagram::Video& video) {
  const auto& h = video.header;
  const int64_t i = h.fragmentIndex;
  record.sendTimeMicros = h.sendTimeMicros;
  record.lastArrivalMicros = clock_;
  record.highestSent = std::max(record.highestSent, i);
  record.maxFragmentGroup = std::max<int64_t>(record.maxFragmentGroup, h.fecGroup);
  if (!h.flags.contains(VideoFlags::retransmission)) {
    record.lastFirstSendArrivalMicros = clock_;
  } else {
    ++statistics_.retransmissionsReceived;
    // Only a frame requested exactly once gives a round-trip sample, because after two requests
    // the reply could belong to either.
    if (record.nackCount == 1 && !record.rttSampled) {
      record.rttSampled = true;
      observeRTT(elapsed(clock_, record.firstNackMicros));
    }
  }
  // A duplicate ends here, but it has already refreshed the arrival times above and so still
  // counts as progress.
  if (i >= record.fragmentCount || record.hasPayload(i)) return;
  record.payloadBytes += static_cast<int64_t>(video.payload.size());
  record.fragments[static_cast<size_t>(i)] = std::move(video.payload);
  record.groups[static_cast<size_t>(i)] = h.fecGroup;
  ++record.received;
  const int32_t slot = record.groupSlot[static_cast<size_t>(i)];
  // A slot of -1 means no stored repair covers this fragment. Otherwise one fewer piece is
  // missing, and the group may now be solvable.
  if (slot >= 0) {
    --record.repairs[static_cast<size_t>(slot)].missing;
    detail::tryRepair(record, slot);
  }
}

void Reassembler::onRepair(Record& record, Datagram::Fec& fec) {
  const auto& h = fec.header;
  const int64_t a = h.firstFragment;
  const int64_t s = h.groupSize;
  record.lastArrivalMicros = clock_;
  record.lastFirstSendArrivalMicros = clock_;
  record.highestSent = std::max(record.highestSent, a + s - 1);
  // Repair 0 marks the fragments through the end of its own group as repaired, a later one only
  // those before the group. For first fragment 10 and size 5 that is 15 against 10.
  if (h.repairIndex == 0) {
    record.maxRepairGroup = std::max<int64_t>(record.maxRepairGroup, h.fecGroup);
    record.repairedThrough = std::max(record.repairedThrough, a + s);
  } else {
    record.maxRepairGroup = std::max<int64_t>(record.maxRepairGroup, int64_t{h.fecGroup} - 1);
    record.repairedThrough = std::max(record.repairedThrough, a);
  }
  if (!record.headerKnown()) return;
  if (const auto index = detail::addRepair(record, h, std::move(fec.parity))) detail::tryRepair(record, *index);
}

// A key frame stands alone, but a recovery point needs a reference the decoder still holds.
bool Reassembler::decodable(const Record& record) const {
  return record.flags.contains(VideoFlags::keyframe) ||
         (hasReference_ && record.flags.contains(VideoFlags::recoveryPoint));
}

// Skipping is allowed only if every older incomplete frame was swallowed by a silence. With no
// incomplete frame it returns false, as ordinary delivery in order will get there.
bool Reassembler::canSkipTo(uint32_t frameSeq) const {
  if (!hasReference_) return false;
  bool anyIncomplete = false;
  for (const Entry& e : pending_) {
    if (!precedes(e.frameSeq, frameSeq) || e.record.complete()) continue;
    if (!e.record.swallowed) return false;
    anyIncomplete = true;
  }
  return anyIncomplete;
}

// Works in two steps: first it looks for a complete frame that can be jumped to over older ones,
// then it delivers in sequence until the next frame is missing or incomplete.
void Reassembler::deliverReady(Events& events) {
  const auto nextExpected = [&]() -> std::optional<uint32_t> {
    if (lastDelivered_) return *lastDelivered_ + 1;
    return oldestPending();
  };

  if (const auto next = nextExpected()) {
    std::optional<uint32_t> target;
    for (const Entry& e : pending_) {
      if (!e.record.complete() || !viewer_protocol::serialNewer(e.frameSeq, *next)) continue;
      const bool candidate =
          e.record.flags.contains(VideoFlags::keyframe) ||
          (awaitingKeyframe_ && hasReference_ && e.record.flags.contains(VideoFlags::recoveryPoint)) ||
          (e.record.flags.contains(VideoFlags::recoveryPoint) && canSkipTo(e.frameSeq));
      // The newest candidate wins, so with complete key frames 12 and 15 delivery resumes at 15
      // and the older frames are given up.
      if (candidate && (!target || precedes(*target, e.frameSeq))) target = e.frameSeq;
    }
    if (target) {
      for (;;) {
        const auto oldest = oldestPending();
        if (!oldest || !precedes(*oldest, *target)) break;
        Entry* e = find(*oldest);
        if (e->record.complete()) {
          ++statistics_.framesDroppedAwaitingKeyframe;
          erase(*oldest);
        } else {
          declareLost(*oldest, events);
        }
      }
      // Placing the mark just before the target makes the loop below start with it.
      lastDelivered_ = *target - 1;
    }
  }

  for (;;) {
    const auto next = nextExpected();
    if (!next) return;
    Entry* e = find(*next);
    if (!e || !e->record.complete()) return;
    // The record is moved out first because erase overwrites or destroys its slot.
    Record record = std::move(e->record);
    erase(*next);
    // This advances for dropped frames too, or the sequence would stall. lastDeliveredFrame_
    // changes only for frames really handed out.
    lastDelivered_ = *next;
    if (awaitingKeyframe_ && !decodable(record)) {
      ++statistics_.framesDroppedAwaitingKeyframe;
      continue;
    }
    const bool keyframe = record.flags.contains(VideoFlags::keyframe);
    if (!keyframe && awaitingKeyframe_) ++statistics_.recoveryFramesDelivered;
    if (keyframe) hasReference_ = true;
    awaitingKeyframe_ = false;
    lastDeliveredFrame_ = *next;
    ++statistics_.framesDelivered;
    statistics_.fragmentsRecovered += record.recovered;

    ReassembledFrame frame;
    frame.frameSeq = *next;
    frame.display = record.display;
    frame.flags = record.flags;
    frame.sendTimeMicros = record.sendTimeMicros;
    frame.recoveredFragments = record.recovered;
    // The size is added up first so that the data is allocated once. Dereferencing each fragment
    // relies on complete() having been checked.
    size_t total = 0;
    for (const auto& fragment : record.fragments) total += fragment->size();
    frame.data.reserve(total);
    for (const auto& fragment : record.fragments) frame.data.insert(frame.data.end(), fragment->begin(), fragment->end());
    events.push_back(ReassemblyEvent{std::move(frame)});
  }
}

void Reassembler::declareLost(uint32_t frameSeq, Events& events) {
  // Losing a frame that could have ended the wait calls for a fresh request at once instead of
  // after the retry time. The check needs the record, so it comes before erase.
  if (Entry* e = find(frameSeq); e && awaitingKeyframe_ && e->record.headerKnown() && decodable(e->record)) {
    lossSinceRequest_ = true;
  }
  erase(frameSeq);
  if (!lastDelivered_ || precedes(*lastDelivered_, frameSeq)) lastDelivered_ = frameSeq;
  ++statistics_.framesLost;
  events.push_back(ReassemblyEvent{ReassemblyEvent::Lost{frameSeq}});
  if (!awaitingKeyframe_) {
    awaitingKeyframe_ = true;
    lossSinceRequest_ = true;
  }
}

std::vector<ReassemblyEvent> Reassembler::expire(uint64_t nowMicros) {
  clock_ = std::max(clock_, nowMicros);
  Events events;
  for (;;) {
    const auto oldest = oldestPending();
    // Only the oldest frame is tested, so a younger one never expires ahead of it. find cannot
    // return null here, as the number was just read from pending_.
    if (!oldest || !isExpired(find(*oldest)->record, nowMicros)) break;
    declareLost(*oldest, events);
    deliverReady(events);
  }
  return events;
}

// The tests run from strongest to weakest: the hard limit applies even while data arrives, then
// recent first-time fragments protect a frame. One never requested goes after lossTimeoutMicros.
// With defaults and a 40 ms round trip, an empty record last requested at age 120 ms passes the
// 156 ms round window but stays until 172.
bool Reassembler::isExpired(const Record& record, uint64_t t) const {
  const uint64_t age = elapsed(t, record.firstSeenMicros);
  if (age >= holdLimitMicros()) return true;
  if (record.headerKnown() && elapsed(t, record.lastFirstSendArrivalMicros) < progressWindowMicros()) return false;
  if (age >= config_.maxHoldMicros) return true;
  if (age < config_.lossTimeoutMicros) return false;
  if (record.nackCount == 0) return true;
  if (age < roundWindowMicros()) return false;
  return elapsed(t, record.lastNackMicros) >= retransmitWaitMicros();
}

bool Reassembler::keyframeRequestDue(uint64_t nowMicros) {
  clock_ = std::max(clock_, nowMicros);
  const uint64_t t = nowMicros;
  if (!awaitingKeyframe_) {
    lastRequestMicros_.reset();
    lossSinceRequest_ = false;
    return false;
  }
  // A decodable frame that is still making progress may end the wait by itself, so the request is
  // withheld and the retry timer starts again.
  for (const Entry& e : pending_) {
    if (e.record.headerKnown() && decodable(e.record) &&
        elapsed(t, e.record.lastFirstSendArrivalMicros) < progressWindowMicros()) {
      lossSinceRequest_ = false;
      lastRequestMicros_ = t;
      return false;
    }
  }
  if (lossSinceRequest_) {
    lossSinceRequest_ = false;
    lastRequestMicros_ = t;
    return true;
  }
  // Waiting without a recorded loss, as at the very start, only starts the timer. The first
  // request then follows after the retry wait, 250 ms by default.
  if (!lastRequestMicros_) {
    lastRequestMicros_ = t;
    return false;
  }
  if (elapsed(t, *lastRequestMicros_) >= keyframeRetryWaitMicros()) {
    lastRequestMicros_ = t;
    return true;
  }
  return false;
}

void Reassembler::observeRTT(uint64_t micros) {
  if (!smoothedRTTMicros_) {
    smoothedRTTMicros_ = micros;
    return;
  }
  // floor((m + 7s) / 8) without overflow, from the quotients and
  // remainders of m and s by 8.
  const uint64_t s = *smoothedRTTMicros_;
  // The new sample weighs one eighth: an average of 40,000 and a sample of 48,000 give 6,000 +
  // 35,000 = 41,000.
  smoothedRTTMicros_ = micros / 8 + (s / 8) * 7 + (micros % 8 + (s % 8) * 7) / 8;
}

// Recovery points no longer qualify afterwards, so only a key frame can restart delivery. Pending
// records and lastDelivered_ stay, and a request already being waited for is not repeated.
void Reassembler::resetReference() {
  hasReference_ = false;
  if (!awaitingKeyframe_) {
    awaitingKeyframe_ = true;
    lossSinceRequest_ = true;
  }
}

}  // namespace halvern::media_transport
