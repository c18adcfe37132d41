#include "media-transport/detail/LossWindow.hpp"

#include <algorithm>
#include <bit>

namespace halvern::media_transport::detail {
namespace {

int32_t seqDelta(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// A report counts the datagrams that arrived in its interval, the newest
// frame's first ones among them, against the datagrams of the frames it
// passed: one frame's datagrams fall on the wrong side of the window's
// edges. A window of this many of its largest frames keeps that error under
// 2 %, and holds enough frames that a 2 % share of given-up frames is one
// frame, not a fraction of one.
constexpr int64_t kFramesPerVerdict = 50;

}  // namespace

void LossWindow::noteSent(uint32_t frameSeq, int64_t datagrams) {
  sent_[frameSeq % 256] = {frameSeq, datagrams};
  newestSent_ = frameSeq;
}

void LossWindow::empty() { window_ = Counts{}; }

void LossWindow::restartAfterGap() {
  empty();
  boundary_ = newestSent_;
  givenUpFloor_ = newestSent_;
}

bool LossWindow::update(const viewer_protocol::TransportFeedback& report, double now, bool gap, double queueMillis,
                        double standingQueueMillis) {
  const uint32_t n = report.highestFrameSeq;
  const int64_t rd = report.receivedDatagrams;
  fresh_ = false;
  const auto finish = [&](bool judged) {
    lastHighest_ = n;
    return judged;
  };

  if (!lastHighest_) {
    receivedWithoutNewFrame_ = rd;
    return finish(false);
  }
  if (gap) {
    receivedWithoutNewFrame_ = 0;
    return finish(false);
  }
  const uint32_t b = *lastHighest_;
  if (seqDelta(n, b) <= 0) {  // frame numbers wrap
    receivedWithoutNewFrame_ += rd;
    return finish(false);
  }
  const SentFrame& newest = sent_[n % 256];
  if (boundary_) {
    const uint32_t d = *boundary_;
    receivedWithoutNewFrame_ = newest.seq == n ? std::min(rd, newest.count) : 0;
    if (seqDelta(n, d) < 2) return finish(false);
    boundary_.reset();
    if (seqDelta(b, d) < 1) return finish(false);
  }

  int64_t sum = 0;
  int64_t largest = 0;
  if (n - b <= 256) {
    for (uint32_t seq = b; seq != n; ++seq) {
      const SentFrame& slot = sent_[seq % 256];
      if (slot.seq == seq) {
        sum += slot.count;
        largest = std::max(largest, slot.count);
      }
    }
  }
  uint64_t bits = report.lostFrameBitmap;
  if (givenUpFloor_) {
    const int32_t k = seqDelta(n, *givenUpFloor_);
    if (k < 1) {
      bits = 0;
    } else if (k <= 63) {
      bits &= (uint64_t{1} << k) - 1;
    }
  }
  const auto frames = static_cast<int64_t>(n - b);
  window_.frames += frames;
  window_.unrecovered += std::popcount(bits);
  if (sum >= 1) {
    window_.expected += sum;
    window_.received += receivedWithoutNewFrame_ + rd;
    window_.largestFrame = std::max(window_.largestFrame, largest);
  } else {
    // No datagram counts known: frames serve as the unit.
    window_.expected += frames;
    window_.received += frames - std::popcount(report.lostFrameBitmap);
    window_.largestFrame = std::max<int64_t>(window_.largestFrame, 1);
  }
  if (!window_.start) window_.start = now;
  window_.millis += report.intervalMillis;

  // A standing queue judges early: overflow loss needs a quick answer. A
  // thin path is judged after a second whatever it holds.
  const bool enough = window_.expected >= 50 && window_.millis >= 50 &&
                      window_.expected >= kFramesPerVerdict * window_.largestFrame &&
                      window_.frames >= kFramesPerVerdict;
  const bool judged = enough || (window_.expected >= 50 && queueMillis > standingQueueMillis) ||
                      (now - *window_.start >= 1000 && window_.expected >= 10);
  if (!judged) {
    receivedWithoutNewFrame_ = 0;
    return finish(false);
  }
  lossFraction_ =
      std::clamp(1 - static_cast<double>(window_.received) / static_cast<double>(window_.expected), 0.0, 1.0);
  unrecoveredFraction_ =
      window_.frames >= 1 ? static_cast<double>(window_.unrecovered) / static_cast<double>(window_.frames) : 0.0;
  fresh_ = true;
  int64_t carry = 0;
  if (sum >= 1 && newest.seq == n) carry = std::clamp<int64_t>(window_.received - window_.expected, 0, newest.count);
  window_ = Counts{};
  window_.received = carry;
  receivedWithoutNewFrame_ = 0;
  return finish(true);
}

}  // namespace halvern::media_transport::detail
