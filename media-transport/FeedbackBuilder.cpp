#include "media-transport/FeedbackBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::media_transport {

using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

void FeedbackBuilder::addBytes(int64_t size) {
  const auto z = static_cast<uint64_t>(std::max<int64_t>(size, 0));
  bytes_ = bytes_ > std::numeric_limits<uint64_t>::max() - z ? std::numeric_limits<uint64_t>::max() : bytes_ + z;
}

void FeedbackBuilder::observe(const Datagram& datagram, uint32_t arrivalMicros, int64_t size) {
  if (const auto* video = std::get_if<Datagram::Video>(&datagram.value)) {
    if (video->header.flags.contains(VideoFlags::retransmission)) {
      // Resent copies count for the rate only, never for delay or order.
      addBytes(size);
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
  highest_ = std::max(highest_, frameSeq);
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
  if (open_->frameSeq > frameSeq) return;  // a late datagram of an older frame
  close();
  open_ = Group{frameSeq, sendTimeMicros, arrivalMicros};
}

void FeedbackBuilder::onRepairDatagram(uint32_t frameSeq, uint32_t arrivalMicros, int64_t size) {
  addBytes(size);
  ++datagrams_;
  if (!lastReport_) lastReport_ = arrivalMicros;
  if (open_ && open_->frameSeq == frameSeq) open_->lastArrival = arrivalMicros;
}

void FeedbackBuilder::close() {
  samples_.push_back(viewer_protocol::DelaySample{open_->sendTime, open_->lastArrival});
  const double transit = static_cast<double>(static_cast<int32_t>(open_->lastArrival - open_->sendTime)) / 1000.0;
  // RFC 3550 interarrival jitter: J += (|D| - J) / 16.
  if (lastTransit_) jitterMillis_ += (std::fabs(transit - *lastTransit_) - jitterMillis_) * 0.0625;
  lastTransit_ = transit;
}

void FeedbackBuilder::noteLost(uint32_t frameSeq) { lost_.push_back(frameSeq); }

std::optional<viewer_protocol::TransportFeedback> FeedbackBuilder::makeReport(uint32_t nowMicros,
                                                                            uint8_t decodeQueueDepth,
                                                                            uint16_t lateFrames,
                                                                            std::optional<uint32_t> ackFrameSeq) {
  if (!lastReport_) return std::nullopt;
  viewer_protocol::TransportFeedback report;
  const double interval =
      std::max(static_cast<double>(static_cast<int32_t>(nowMicros - *lastReport_)) / 1000.0, 1.0);
  report.intervalMillis = static_cast<uint16_t>(std::clamp(std::round(interval), 0.0, 65535.0));
  for (uint32_t l : lost_) {
    const uint32_t d = highest_ - l;
    if (l <= highest_ && d <= 63) report.lostFrameBitmap |= uint64_t{1} << d;
  }
  report.receivedBytes = static_cast<uint32_t>(std::min<uint64_t>(bytes_, 4'294'967'295u));
  report.receivedDatagrams = static_cast<uint16_t>(std::clamp<int64_t>(datagrams_, 0, 65'535));
  const double jitter = jitterMillis_ * 1000.0;
  report.jitterMicros = jitter >= 4'294'967'295.0 ? 4'294'967'295u
                        : jitter > 0.0            ? static_cast<uint32_t>(jitter)
                                                  : 0u;
  const size_t keep = std::min<size_t>(samples_.size(), viewer_protocol::TransportFeedback::maxSamples);
  report.samples.assign(samples_.end() - static_cast<std::ptrdiff_t>(keep), samples_.end());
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
