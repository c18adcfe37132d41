// Retransmission requests of the Reassembler: which holes of which frames
// to name in the next NACK.
#include "media-transport/Reassembler.hpp"

#include <algorithm>

#include "media-transport/detail/RepairGroups.hpp"

namespace halvern::media_transport {
namespace {

using viewer_protocol::NackEntry;

// A stamp later than now counts as no time passed; the plain unsigned difference would wrap to a
// huge value and make a retry look due.
uint64_t elapsed(uint64_t now, uint64_t since) { return now >= since ? now - since : 0; }

}  // namespace

// Returns the span of fragments to scan for holes, or nothing when no request is due. full marks a
// first request or a timed retry, which start at fragment 0; otherwise the scan starts at
// nackedBelow and finds only holes not yet named. Changes no state, so makeNack can ask twice.
std::optional<Reassembler::NackRange> Reassembler::nackRange(uint32_t frameSeq, const Record& record,
                                                             uint64_t t) const {
  const uint64_t wait = retransmitWaitMicros();
  if (!record.headerKnown()) {
    if (record.nackCount == 0) return NackRange{0, 0, true};
    if (elapsed(t, record.lastRetryMicros) < wait) return std::nullopt;
    if (elapsed(t, record.firstSeenMicros) < roundWindowMicros()) return NackRange{0, 0, true};
    return std::nullopt;
  }
  if (record.complete()) return std::nullopt;
  if (awaitingKeyframe_ && !decodable(record)) return std::nullopt;

  bool full = true;
  if (record.nackCount != 0) {
    full = elapsed(t, record.lastRetryMicros) >= wait && elapsed(t, record.firstSeenMicros) < roundWindowMicros();
  }
  int64_t end = record.fragmentCount;
  if (highestSeen_ && frameSeq == *highestSeen_ && elapsed(t, record.lastArrivalMicros) < tailWaitMicros()) {
    // The newest frame is still arriving: only holes below what is known
    // to have been sent and closed count yet.
    if (record.highestSent + 1 - record.received <= 0) return std::nullopt;
    end = std::min(nackLimit(record), record.fragmentCount);
  }
  const int64_t from = full ? 0 : record.nackedBelow;
  if (from >= end) return std::nullopt;
  for (int64_t i = from; i < end; ++i) {
    // One hole is enough to return the whole span, since appendNackEntries picks out the holes
    // itself. Fragments that repairs can restore do not count.
    if (!record.hasPayload(i) && !detail::isRepairable(record, i)) return NackRange{from, end, full};
  }
  return std::nullopt;
}

// Exclusive upper limit for holes in a frame still arriving. A group counts as closed once a
// fragment of a later group, or a repair of its own or a later group, has arrived. With
// maxFragmentGroup 3 and maxRepairGroup 1, closed is 2; if the highest payload held in groups up
// to 2 is fragment 9, holes 0 to 8 may be named, or more if repairedThrough is higher.
int64_t Reassembler::nackLimit(const Record& record) const {
  const int64_t closed = std::max(record.maxFragmentGroup - 1, record.maxRepairGroup);
  int64_t i = 0;
  if (closed >= 0 && record.highestSent >= 0) {
    for (int64_t j = std::min(record.highestSent, record.fragmentCount - 1); j >= 0; --j) {
      if (record.hasPayload(j) && record.groups[static_cast<size_t>(j)] <= closed) {
        i = j;
        break;
      }
    }
  }
  return std::max(record.repairedThrough, i);
}

// Packs holes into entries of a first fragment and a 16-bit mask for the 16 after it. Holes 5, 7,
// 21 and 22 give an entry at 5 with bits 1 and 15 set, then one at 22. Returns where naming
// stopped.
int64_t Reassembler::appendNackEntries(uint32_t frameSeq, const Record& record, int64_t from, int64_t to,
                                       std::vector<NackEntry>& entries) const {
  std::optional<NackEntry> open;
  for (int64_t i = from; i < to; ++i) {
    if (record.hasPayload(i) || detail::isRepairable(record, i)) continue;
    if (open && i - open->firstFragment <= 16) {
      open->following = static_cast<uint16_t>(open->following | (1u << (i - open->firstFragment - 1)));
      continue;
    }
    if (open) {
      entries.push_back(*open);
      open.reset();
      // Full: this hole and the rest wait for the next request.
      if (static_cast<int>(entries.size()) >= viewer_protocol::Nack::maxEntries) return i;
    }
    open = NackEntry{frameSeq, static_cast<uint16_t>(i), 0};
  }
  if (open) entries.push_back(*open);
  return to;
}

std::optional<viewer_protocol::Nack> Reassembler::makeNack(uint64_t nowMicros) {
  clock_ = std::max(clock_, nowMicros);
  const uint64_t t = nowMicros;
  const bool any = std::any_of(pending_.begin(), pending_.end(),
                               [&](const Entry& e) { return nackRange(e.frameSeq, e.record, t).has_value(); });
  if (!any) return std::nullopt;

  viewer_protocol::Nack nack;
  for (size_t index : serialOrder()) {
    if (static_cast<int>(nack.entries.size()) >= viewer_protocol::Nack::maxEntries) break;
    Entry& e = pending_[index];
    Record& record = e.record;
    const auto range = nackRange(e.frameSeq, record, t);
    if (!range) continue;
    const size_t before = nack.entries.size();
    int64_t nackedBelow = record.nackedBelow;
    if (!record.headerKnown()) {
      nack.entries.push_back(NackEntry{e.frameSeq, NackEntry::wholeFrame, 0});
    } else {
      const int64_t reached = appendNackEntries(e.frameSeq, record, range->from, range->to, nack.entries);
      // A retry cut short by a filled request can stop lower than before; the maximum keeps
      // nackedBelow from moving back.
      nackedBelow = std::max(nackedBelow, reached);
    }
    if (nack.entries.size() == before) continue;
    if (record.nackCount == 0) record.firstNackMicros = t;
    ++record.nackCount;
    record.lastNackMicros = t;
    // Requests for new holes alone leave the retry timer untouched, so they cannot postpone the
    // repeat of older ones.
    if (range->full) record.lastRetryMicros = t;
    record.nackedBelow = nackedBelow;
  }
  if (nack.entries.empty()) return std::nullopt;
  ++statistics_.nacksSent;
  return nack;
}

}  // namespace halvern::media_transport
