/*
 * Gathers what arrives on the video stream into counters, one open frame group and a list of delay
 * samples, and turns them into a report on request. Datagrams of one frame update the group; the
 * first datagram of a newer frame closes it into a sample. Making a report clears the counters,
 * samples and lost list, while the open group, the highest frame and the jitter carry over.
 */
#include "media-transport/FeedbackBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::media_transport {

using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

namespace {

// Frame numbers wrap: a - b as a signed 32-bit value.
int32_t seqDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

void FeedbackBuilder::addBytes(int64_t size) {
  const auto z = static_cast<uint64_t>(std::max<int64_t>(size, 0));
  bytes_ = bytes_ > std::numeric_limits<uint64_t>::max() - z ? std::numeric_limits<uint64_t>::max() : bytes_ + z;
}

void FeedbackBuilder::observe(const Datagram& datagram, uint32_t arrivalMicros, int64_t size) {
  if (const auto* video = std::get_if<Datagram::Video>(&datagram.value)) {
    if (video->header.flags.contains(VideoFlags::retransmission)) {
      // Resent copies count for the rate only, never for delay or order.
      addBytes(size);
      // The first datagram observed starts the first report interval, whatever its kind.
      if (!lastReport_) lastReport_ = arrivalMicros;
      return;
    }
    onDatagram(video->header.frameSeq, video->header.sendTimeMicros, arrivalMicros, size);
  } else if (const auto* fec = std::get_if<Datagram::Fec>(&datagram.value)) {
    onRepairDatagram(fec->header.frameSeq, arrivalMicros, size);
  }
}

void FeedbackBuilder::onDatagram(uint32_t frameSeq, uint32_t sendTimeMicros, uint32_t arrivalMicros, int64_t size) {
  addBytes(size);
  ++datagrams_;
  // The signed difference keeps the order across the wrap: frame 2 counts as newer than frame
  // 4294967290, being 8 ahead.
  if (!seenFrame_ || seqDiff(frameSeq, highest_) > 0) highest_ = frameSeq;
  seenFrame_ = true;
  if (!lastReport_) lastReport_ = arrivalMicros;
  if (!open_) {
    open_ = Group{frameSeq, sendTimeMicros, arrivalMicros};
    return;
  }
  if (open_->frameSeq == frameSeq) {
    if (static_cast<int32_t>(sendTimeMicros - open_->sendTime) > 0) open_->sendTime = sendTimeMicros;
    open_->lastArrival = arrivalMicros;
    return;
  }
  // An older frame's group is already closed, so its late datagram counts for bytes and datagrams
  // but must not reopen it.
  if (seqDiff(frameSeq, open_->frameSeq) < 0) return;  // a late datagram of an older frame
  close();
  open_ = Group{frameSeq, sendTimeMicros, arrivalMicros};
}

void FeedbackBuilder::onRepairDatagram(uint32_t frameSeq, uint32_t arrivalMicros, int64_t size) {
  addBytes(size);
  ++datagrams_;
  if (!lastReport_) lastReport_ = arrivalMicros;
  // Repair datagrams only extend a frame that is already open. They carry no send time into this
  // call, so they cannot open a group.
  if (open_ && open_->frameSeq == frameSeq) open_->lastArrival = arrivalMicros;
}

// Requires an open group, which it turns into one delay sample; the caller then replaces open_.
void FeedbackBuilder::close() {
  // Only the newest maxSamples go into a report; older ones are not kept.
  if (samples_.size() >= static_cast<size_t>(viewer_protocol::TransportFeedback::maxSamples)) {
    samples_.erase(samples_.begin());
  }
  samples_.push_back(viewer_protocol::DelaySample{open_->sendTime, open_->lastArrival});
  // A fixed offset between the send and arrival clocks cancels when two transits are subtracted.
  // With jitter at 1 ms and transits of 20 and 28 ms, the new jitter is 1 + (8 - 1) / 16 = 1.4375
  // ms.
  const double transit = static_cast<double>(static_cast<int32_t>(open_->lastArrival - open_->sendTime)) / 1000.0;
  // RFC 3550 interarrival jitter: J += (|D| - J) / 16.
  if (lastTransit_) jitterMillis_ += (std::fabs(transit - *lastTransit_) - jitterMillis_) * 0.0625;
  lastTransit_ = transit;
}

void FeedbackBuilder::noteLost(uint32_t frameSeq) {
  // Frames more than 63 behind the highest never reach the bitmap, and the
  // highest only moves forward: drop them once the list grows.
  if (lost_.size() >= kLostKept) {
    std::erase_if(lost_, [&](uint32_t l) { return seqDiff(highest_, l) > 63; });
    // If all the entries are still within reach of the bitmap, the one noted first makes room, so
    // the list stays at 128 or fewer.
    if (lost_.size() >= kLostKept) lost_.erase(lost_.begin());
  }
  lost_.push_back(frameSeq);
}

std::optional<viewer_protocol::TransportFeedback> FeedbackBuilder::makeReport(uint32_t nowMicros,
                                                                            uint8_t decodeQueueDepth,
                                                                            uint16_t lateFrames,
                                                                            std::optional<uint32_t> ackFrameSeq) {
  if (!lastReport_) return std::nullopt;
  viewer_protocol::TransportFeedback report;
  // The signed difference allows for clock wrap, and the floor of 1 ms also covers a time equal to
  // or behind the last report.
  const double interval =
      std::max(static_cast<double>(static_cast<int32_t>(nowMicros - *lastReport_)) / 1000.0, 1.0);
  report.intervalMillis = static_cast<uint16_t>(std::clamp(std::round(interval), 0.0, 65535.0));
  for (uint32_t l : lost_) {
    // Serial distance back from the highest; frames ahead of it wrap to a
    // large value and are left out.
    const uint32_t d = highest_ - l;
    // With highest 100, lost frame 97 sets bit 3, while frame 101 gives 4294967295 and is skipped.
    // A frame noted twice sets the same bit.
    if (d <= 63) report.lostFrameBitmap |= uint64_t{1} << d;
  }
  report.receivedBytes = static_cast<uint32_t>(std::min<uint64_t>(bytes_, 4'294'967'295u));
  report.receivedDatagrams = static_cast<uint16_t>(std::clamp<int64_t>(datagrams_, 0, 65'535));
  const double jitter = jitterMillis_ * 1000.0;
  report.jitterMicros = jitter >= 4'294'967'295.0 ? 4'294'967'295u
                        : jitter > 0.0            ? static_cast<uint32_t>(jitter)
                                                  : 0u;
  const size_t keep = std::min<size_t>(samples_.size(), viewer_protocol::TransportFeedback::maxSamples);
  report.samples.assign(samples_.end() - static_cast<std::ptrdiff_t>(keep), samples_.end());
  // The frame still open has no sample yet; it goes into a later report, once a newer frame closes
  // it.
  samples_.clear();
  lost_.clear();
  bytes_ = 0;
  datagrams_ = 0;
  lastReport_ = nowMicros;
  report.highestFrameSeq = highest_;
  report.decodeQueueDepth = decodeQueueDepth;
  report.lateFrames = lateFrames;
  report.ackFrameSeq = ackFrameSeq;
  return report;
}

}  // namespace halvern::media_transport
