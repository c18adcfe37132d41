/*
 * Turns the viewer's reports into a loss estimate and a level, and both into the group size and
 * repair count of a frame. noteSent files each frame's datagram count and send time in a ring;
 * onFeedback adds up the counts of the frames a report has passed, weighs them against the
 * datagrams received and folds the result into the estimate. shape only reads that state. A frame
 * must be noted before the report that passes it, or it adds nothing to the expected count.
 */
#include "media-transport/AdaptiveFEC.hpp"

#include <algorithm>
#include <cmath>

namespace halvern::media_transport {
namespace {

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Frame numbers wrap: whether a is serially after b.
bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Probability that more than r of n datagrams are lost at loss p.
double groupFailure(int64_t n, int64_t r, double p) {
  // First term (1 - p)^n by repeated squaring.
  double term = 1.0;
  double base = 1.0 - p;
  for (int64_t e = n; e > 0; e >>= 1) {
    if (e & 1) term *= base;
    base *= base;
  }
  double sum = term;
  for (int64_t j = 1; j <= r; ++j) {
    // Each term follows from the one before: n = 2, r = 1, p = 0.5 gives 0.25, then 0.5, so the
    // result is 0.25. p must stay below 1.
    term = term * p / (1.0 - p) * static_cast<double>(n - j + 1) / static_cast<double>(j);
    sum += term;
  }
  return 1.0 - sum;
}

}  // namespace

int64_t AdaptiveFEC::groupSize(bool keyframe) const {
  const int64_t x = groupSize();
  if (!keyframe) return x;
  return x >= 8 ? x / 2 : std::min<int64_t>(x, 4);
}

std::optional<uint64_t> AdaptiveFEC::roundTripMicros() const {
  const uint64_t m = *std::min_element(roundTrips.begin(), roundTrips.end());
  if (m == kUnknown) return std::nullopt;
  return m;
}

double AdaptiveFEC::frameFailureTarget() const {
  const auto m = roundTripMicros();
  if (!m || *m == 0) return 0.002;
  // A round trip of 20,000 µs gives 0.02; longer ones get a stricter target, down to 0.002 from
  // 200,000 µs.
  return std::min(std::max(400.0 / static_cast<double>(*m), 0.002), 0.05);
}

FECShape AdaptiveFEC::shape(int64_t fragments, bool keyframe, bool reedSolomon) const {
  const int64_t x = groupSize(keyframe);
  if (!reedSolomon || fragments < 1) return {x, 1};
  const int64_t groups = ceilDiv(fragments, maxReedSolomonGroup);
  const int64_t g = ceilDiv(fragments, groups);
  // 70 fragments at x = 8 make 3 groups with g = 24 and u = 3.
  const auto u = static_cast<int64_t>(std::round(static_cast<double>(g) / static_cast<double>(x)));
  const int64_t cap = std::min<int64_t>(std::max<int64_t>(u, 1), 32);
  if (!hasMeasurement || u < 2) return {g, cap};
  const double target = frameFailureTarget() / static_cast<double>(groups);
  const double p = lossEstimate <= 0.002 ? 0.003 : std::min(1.5 * lossEstimate, 0.5);
  // Takes the smallest r that meets the target; cap, which follows from the level's group size, is
  // the ceiling.
  for (int64_t r = 1; r < cap; ++r) {
    if (std::max(groupFailure(g + r, r, p), 0.0) <= target) return {g, r};
  }
  return {g, cap};
}

void AdaptiveFEC::noteSent(uint32_t frameSeq, int64_t datagrams, std::optional<uint64_t> nowMicros) {
  sent[frameSeq % 256] = {frameSeq, datagrams, nowMicros.value_or(kUnknown)};
  if (!lastHighest) lastHighest = frameSeq;
}

void AdaptiveFEC::noteRoundTrip(uint64_t micros) {
  roundTrips[static_cast<size_t>(roundTripNext)] = micros;
  roundTripNext = (roundTripNext + 1) % 16;
}

void AdaptiveFEC::onFeedback(const viewer_protocol::TransportFeedback& feedback, uint64_t now) {
  const uint32_t h = feedback.highestFrameSeq;
  const std::optional<uint64_t> previous = lastReportMicros;
  lastReportMicros = now;
  if (!lastHighest && h == 0) {
    lastHighest = 0;
    newestUncounted = true;
    return;
  }
  if (!lastHighest || after(h, *lastHighest)) {
    const SentFrame& entry = sent[h % 256];
    if (entry.seq == h && entry.micros != kUnknown && now >= entry.micros) noteRoundTrip(now - entry.micros);
    if (!lastHighest) {
      lastHighest = h;
      newestUncounted = true;
      return;
    }
  }
  if (previous) {
    const double elapsed = static_cast<double>(now / 1000) - static_cast<double>(*previous / 1000);
    const double interval = feedback.intervalMillis;
    // After a gap this long the report enters neither sum, so the two stay comparable; at a 100 ms
    // interval the limit is 160 ms.
    if (elapsed > 1.5 * interval + std::min(0.25 * interval, 10.0)) {
      if (after(h, *lastHighest)) lastHighest = h;
      return;
    }
  }
  if (after(h, *lastHighest)) {
    const uint32_t start = newestUncounted ? *lastHighest + 1 : *lastHighest;
    newestUncounted = false;
    if (h - *lastHighest <= 256 && after(h, start)) {
      // Frame h may still be arriving, so its count waits for a later report: going from 10 to 13
      // adds 10, 11 and 12.
      for (uint32_t k = start; k != h; ++k) {
        const SentFrame& entry = sent[k % 256];
        if (entry.seq == k) expected += entry.count;
      }
    }
    lastHighest = h;
  }
  received += feedback.receivedDatagrams;
  if (expected >= windowDatagrams) {
    const double sample =
        std::clamp(1.0 - static_cast<double>(received) / static_cast<double>(expected), 0.0, 1.0);
    const SentFrame& newest = sent[h % 256];
    // Datagrams of frame h can be in received before its count is in expected; that surplus, at
    // most the frame's count, moves to the next window.
    const int64_t carry =
        newest.seq == h ? std::min(std::max<int64_t>(received - expected, 0), newest.count) : 0;
    expected = 0;
    received = carry;
    // The first sample is taken whole; later, 0.02 with a sample of 0.07 rises to 0.04, while
    // falls are slower.
    const double gain = !hasMeasurement ? 1.0 : (sample > lossEstimate ? 0.4 : 0.15);
    lossEstimate += gain * (sample - lossEstimate);
    hasMeasurement = true;
  }
  while (level < 3 && lossEstimate >= raiseAt[static_cast<size_t>(level)]) level += 1;
  while (level >= 1 && lossEstimate < raiseAt[static_cast<size_t>(level - 1)] * relax) level -= 1;
}

}  // namespace halvern::media_transport
