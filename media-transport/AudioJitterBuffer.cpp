/*
 * Reorders audio packets and decides, tick by tick, what the output plays. insert files the
 * packets of a datagram into slots and feeds its transit time into the target delay; pullOne works
 * out the delay at the play position, compares it with that target, sets the rate correction and
 * then plays, conceals or stays silent. Both sides share nextSeq_, the play position, and held_,
 * the number of filled slots. Nothing here locks, so insert, pull and makeReport must not overlap.
 */
#include "media-transport/AudioJitterBuffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "viewer-protocol/AudioDatagramView.hpp"

namespace halvern::media_transport {
namespace {

// Signed distance that survives the 16-bit wrap: diff16(2, 65534) is 4.
int16_t diff16(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

template <typename T>
T clampTo(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<T>(std::clamp(v, lo, hi));
}

}  // namespace

AudioJitterBuffer::AudioJitterBuffer(Config config, int64_t frameMicros)
    : config_(config), frameMicros_(frameMicros), jitterTarget_(config.startTargetMicros) {
  // At least one slot, since slotOf divides by the count.
  const auto slots = static_cast<size_t>(std::max<int64_t>(config_.slots, 1));
  config_.slots = static_cast<int64_t>(slots);
  storage_.resize(slots * kMaxPacketBytes);
  slotSeq_.assign(slots, 0);
  slotLength_.assign(slots, -1);
  slotFlags_.assign(slots, 0);
  // Room for one datagram per frame over the window plus 64 for bursts: 2 s of 10,000 µs frames
  // gives 264.
  const auto capacity = static_cast<size_t>(config_.windowMicros / std::max<int64_t>(frameMicros_, 1) + 64);
  windowArrival_.resize(capacity);
  windowTransit_.resize(capacity);
  scratch_.resize(capacity);
}

int64_t AudioJitterBuffer::targetMicros() const {
  // The sync delay is added after the clamp, so the result may exceed maxTargetMicros.
  return std::clamp(jitterTarget_ + boost_, config_.minTargetMicros, config_.maxTargetMicros) + syncExtraMicros_;
}

bool AudioJitterBuffer::holds(uint16_t seq) const {
  const size_t slot = slotOf(seq);
  // Sequence numbers that differ by a multiple of the slot count share a slot, so the stored
  // number must match as well.
  return slotLength_[slot] >= 0 && slotSeq_[slot] == seq;
}

void AudioJitterBuffer::clearSlot(size_t slot) {
  if (slotLength_[slot] >= 0) --held_;
  slotLength_[slot] = -1;
}

void AudioJitterBuffer::store(uint16_t p, ByteView bytes, uint8_t flags) {
  const size_t slot = slotOf(p);
  // Only an empty slot raises held_; replacing another packet leaves the number of filled slots as
  // it was. The first copy of a packet wins, along with its flags.
  if (slotLength_[slot] < 0) {
    ++held_;
  } else if (slotSeq_[slot] == p) {
    return;  // duplicate
  }
  const size_t kept = bytes.size();  // insert() keeps longer packets out
  if (kept > 0) std::memcpy(storage_.data() + slot * kMaxPacketBytes, bytes.data(), kept);
  slotSeq_[slot] = p;
  // An empty packet has length 0 and still counts as held, because only -1 marks a free slot.
  slotLength_[slot] = static_cast<int64_t>(kept);
  slotFlags_[slot] = flags;
}

void AudioJitterBuffer::addDelaySample(int64_t arrival, int64_t transit) {
  const size_t capacity = windowArrival_.size();
  // Drops samples that are too old, and the oldest one when the ring is full, so the write below
  // always finds room.
  while (windowCount_ > 0 && (arrival - windowArrival_[windowStart_] > config_.windowMicros || windowCount_ == capacity)) {
    windowStart_ = (windowStart_ + 1) % capacity;
    --windowCount_;
  }
  const size_t at = (windowStart_ + windowCount_) % capacity;
  windowArrival_[at] = arrival;
  windowTransit_[at] = transit;
  ++windowCount_;
  minTransit_ = transit;
  for (size_t i = 0; i < windowCount_; ++i) {
    minTransit_ = std::min(minTransit_, windowTransit_[(windowStart_ + i) % capacity]);
  }
}

void AudioJitterBuffer::recomputeTarget() {
  const size_t n = windowCount_;
  if (n < 2) return;
  const size_t capacity = windowArrival_.size();
  for (size_t i = 0; i < n; ++i) scratch_[i] = windowTransit_[(windowStart_ + i) % capacity] - minTransit_;
  const double dn = static_cast<double>(n);
  // Index of the 95th percentile: with 50 samples k is 47, so the two largest delays do not raise
  // the target.
  const auto k = static_cast<size_t>(std::min(std::ceil(dn * 0.95) - 1, dn - 1));
  std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(k),
                   scratch_.begin() + static_cast<std::ptrdiff_t>(n));
  const int64_t jitter = scratch_[k];
  // The depth term leaves time for a repeat in a later datagram to arrive: 4,000 of jitter, a
  // 2,500 margin and one 10,000 µs frame make 16,500.
  jitterTarget_ = std::clamp(jitter + config_.marginMicros + frameMicros_ * redundancyDepth_, config_.minTargetMicros,
                             config_.maxTargetMicros);
}

bool AudioJitterBuffer::insert(ByteView datagram, uint64_t arrivalMicros) {
  auto parsed = viewer_protocol::AudioDatagramView::parse(datagram);
  if (!parsed) {
    ++statistics_.malformed;
    return false;
  }
  const auto& view = *parsed;
  if (epoch_ && *epoch_ != view.header.epoch) {
    ++statistics_.otherEpoch;
    return false;
  }
  // Unless setEpoch has chosen one, the first datagram that parses fixes the epoch.
  epoch_ = view.header.epoch;
  ++statistics_.datagrams;
  ++interval_.received;

  const uint16_t seq = view.header.seq;
  const bool first = !hasCapture_;
  if (first) {
    hasCapture_ = true;
    lastCapture_ = view.header.captureMicros;
    highestSeq_ = seq;
  }
  // The signed 32-bit difference carries the clock over its wrap and lets a reordered datagram
  // step it back: from 0xFFFFFFF0 to 0x10 adds 32.
  captureUnwrapped_ += static_cast<int32_t>(view.header.captureMicros - lastCapture_);
  lastCapture_ = view.header.captureMicros;
  // Only the newest datagram becomes the reference from which pullOne extrapolates capture times.
  if (first || diff16(seq, highestSeq_) > 0) {
    highestSeq_ = seq;
    refSeq_ = seq;
    refCapture_ = captureUnwrapped_;
  }

  redundancyDepth_ = std::max<int64_t>(view.packetCount - 1, 1);

  // The clocks' offset is unknown; it cancels out against the smallest transit.
  const auto arrival = static_cast<int64_t>(arrivalMicros);
  addDelaySample(arrival, arrival - captureUnwrapped_);
  // While samples are few each datagram refreshes the target; afterwards every tenth does.
  if (++insertsSinceTarget_ >= 10 || windowCount_ <= 10) {
    insertsSinceTarget_ = 0;
    recomputeTarget();
  }

  for (int i = 0; i < view.packetCount; ++i) {
    const auto p = static_cast<uint16_t>(seq - i);
    if (!hasSeq_) {
      nextSeq_ = p;
      hasSeq_ = true;
    } else if (isPlaying_) {
      // A repeat behind the play position is not counted as late, since its packet has normally
      // had its turn already.
      if (diff16(p, nextSeq_) < 0) {
        // Missed its turn.
        if (i == 0) {
          ++statistics_.late;
          ++interval_.late;
        }
        continue;
      }
    } else if (held_ == 0) {
      nextSeq_ = p;
    } else if (diff16(p, nextSeq_) < 0) {
      const int64_t ahead = std::max<int64_t>(diff16(highestSeq_, nextSeq_), 0);
      // Before playback starts, the position may move back for an older packet if the whole span
      // still fits the slots: position 100, highest 103 and p = 98 need 3 + 2, below 64.
      if (ahead + static_cast<uint16_t>(nextSeq_ - p) < config_.slots) {
        nextSeq_ = p;
      } else {
        continue;
      }
    }
    if (static_cast<uint16_t>(p - nextSeq_) >= config_.slots) {
      if (i > 0) continue;
      // A new packet far from the play position: start over from it.
      for (size_t s = 0; s < slotLength_.size(); ++s) slotLength_[s] = -1;
      held_ = 0;
      if (isPlaying_) ++statistics_.rebuffers;
      isPlaying_ = false;
      nextSeq_ = p;
    }
    const ByteView bytes = view.range(datagram, i);
    if (static_cast<int64_t>(bytes.size()) > kMaxPacketBytes) {
      // No slot holds it whole; a cut packet would decode as garbage, so it
      // stays missing and is concealed.
      if (i == 0) ++statistics_.malformed;
      continue;
    }
    const uint8_t flags = static_cast<uint8_t>((i == 0 && view.header.discontinuity ? 2 : 0) | (i > 0 ? 1 : 0));
    store(p, bytes, flags);
  }
  return true;
}

AudioJitterBuffer::Playout AudioJitterBuffer::playHeld() {
  const size_t slot = slotOf(nextSeq_);
  const int64_t length = slotLength_[slot];
  // The awaited packet did come, so the underrun stays counted and its boost stays.
  heldForSeq_.reset();
  if (coarse_ < 0 && length <= config_.silentPacketMaxBytes) {
    // Growing the delay: silence now, the silent packet stays for the next tick.
    ++statistics_.insertedForGrowth;
    return Playout{Playout::Silence{}};
  }
  const uint8_t flags = slotFlags_[slot];
  if (flags & 1) {
    ++statistics_.recovered;
    ++interval_.recovered;
  }
  ++statistics_.played;
  const uint16_t seq = nextSeq_;
  clearSlot(slot);
  ++nextSeq_;
  concealedInRow_ = 0;
  // The slot's bytes stay in place until a later insert overwrites them.
  return Playout{Playout::Packet{seq, ByteView(storage_.data() + slot * kMaxPacketBytes, static_cast<size_t>(length)),
                                 (flags & 2) != 0}};
}

AudioJitterBuffer::Playout AudioJitterBuffer::pullOne(uint64_t nowMicros) {
  const double dt = lastPull_ ? static_cast<double>(nowMicros - *lastPull_) / 1e6 : 0.0;
  lastPull_ = nowMicros;
  // The boost holds for 2 s after the last underrun, then fades at 5,000 µs per second, 50 per 10
  // ms tick.
  if (boost_ > 0 && lastUnderrun_ && nowMicros - *lastUnderrun_ > static_cast<uint64_t>(config_.boostHoldMicros)) {
    boost_ = std::max<int64_t>(boost_ - static_cast<int64_t>(dt * config_.boostDecayPerSecond), 0);
  }
  if (!hasSeq_ || (held_ == 0 && !isPlaying_)) return Playout{Playout::Silence{}};

  const auto now = static_cast<int64_t>(nowMicros);
  // Time since the packet at the play position could have arrived at best. With reference 103
  // captured at 500,000, next 100, 10,000 µs frames and a smallest transit of 1,000, a pull at
  // 501,000 finds 30,000.
  delayMicros_ = now - (refCapture_ + diff16(nextSeq_, refSeq_) * frameMicros_ + minTransit_);
  const int64_t target = targetMicros();
  if (!isPlaying_) {
    if (held_ == 0 || delayMicros_ < target) return Playout{Playout::Silence{}};
    isPlaying_ = true;
    aboveSince_.reset();
    coarse_ = 0;
    concealedInRow_ = 0;
  }

  const int64_t err = delayMicros_ - target;
  const auto shrinkHold = static_cast<uint64_t>(config_.shrinkHoldMicros);
  // Too much delay must last for the hold time before the coarse rate sets in, too little acts at
  // once. Between half the band and the full band the current rate is kept, which stops it from
  // flapping.
  if (err > config_.bandMicros) {
    if (!aboveSince_) aboveSince_ = nowMicros;
    if (nowMicros - *aboveSince_ >= shrinkHold) coarse_ = config_.coarseRatePPM;
  } else {
    aboveSince_.reset();
    if (err < -config_.bandMicros) {
      coarse_ = -config_.coarseRatePPM;
    } else if (std::abs(err) <= config_.bandMicros / 2) {
      coarse_ = 0;
    }
  }
  drift_.update(static_cast<double>(err), dt, coarse_ != 0);

  // Shrink by skipping one silent packet per hold time.
  if (err > config_.bandMicros && aboveSince_ && nowMicros - *aboveSince_ >= shrinkHold && coarse_ > 0 &&
      holds(nextSeq_) && slotLength_[slotOf(nextSeq_)] <= config_.silentPacketMaxBytes &&
      holds(static_cast<uint16_t>(nextSeq_ + 1))) {
    // The following packet is known to be held, so this same tick plays it and the delay drops by
    // one frame.
    clearSlot(slotOf(nextSeq_));
    ++nextSeq_;
    ++statistics_.droppedForShrink;
    // Restarting the timer makes the next skip wait a full hold time again.
    aboveSince_ = nowMicros;
  }

  if (holds(nextSeq_)) return playHeld();

  // The underrun left the play position in place. Other packets have come since but not this one,
  // so its count and boost are taken back and the position moves past it; it was already concealed
  // once.
  if (heldForSeq_ && *heldForSeq_ == nextSeq_ && held_ > 0) {
    // The earlier underrun was a loss after all.
    --statistics_.underruns;
    boost_ = std::max<int64_t>(boost_ - config_.underrunStepMicros, 0);
    ++nextSeq_;
    heldForSeq_.reset();
    if (holds(nextSeq_)) return playHeld();
  }
  heldForSeq_.reset();

  ++concealedInRow_;
  if (concealedInRow_ <= config_.maxConcealed) {
    ++statistics_.concealed;
    ++interval_.concealed;
    const uint16_t missing = nextSeq_;
    // With later packets held the missing one is given up and the position advances; with none
    // held it stays, so that a late arrival can still play.
    if (held_ == 0) {
      // An underrun: the packet may still come.
      ++statistics_.underruns;
      heldForSeq_ = nextSeq_;
      lastUnderrun_ = nowMicros;
      boost_ = std::min(boost_ + config_.underrunStepMicros, config_.maxTargetMicros);
    } else {
      ++nextSeq_;
    }
    return Playout{Playout::Conceal{missing}};
  }

  // After maxConcealed misses in a row playback stops and must reach the target delay again. Held
  // packets lie within `slots` of the position, which bounds the search for the next one.
  isPlaying_ = false;
  ++statistics_.rebuffers;
  if (held_ > 0) {
    for (int64_t step = 0; step < config_.slots && !holds(nextSeq_); ++step) ++nextSeq_;
  }
  return Playout{Playout::Silence{}};
}

viewer_protocol::AudioReport AudioJitterBuffer::makeReport(int64_t outputLatencyMicros, int64_t avSkewMicros) {
  viewer_protocol::AudioReport r;
  r.highestSeq = highestSeq_;
  // Counts saturate instead of wrapping.
  r.received = clampTo<uint16_t>(interval_.received, 0, 65535);
  r.recovered = clampTo<uint16_t>(interval_.recovered, 0, 65535);
  r.concealed = clampTo<uint16_t>(interval_.concealed, 0, 65535);
  r.late = clampTo<uint16_t>(interval_.late, 0, 65535);
  // Integer division cuts toward zero, as the report's fields want.
  r.jitterTargetMillis = clampTo<uint8_t>(targetMicros() / 1000, 0, 255);
  r.jitterLevelMillis = clampTo<uint8_t>(delayMicros_ / 1000, 0, 255);
  r.outputLatencyMillis = clampTo<uint16_t>(outputLatencyMicros / 1000, 0, 65535);
  r.avSkewMillis = clampTo<int16_t>(avSkewMicros / 1000, -32768, 32767);
  // Only the interval counters restart; statistics_ keeps running.
  interval_ = {};
  return r;
}

}  // namespace halvern::media_transport
