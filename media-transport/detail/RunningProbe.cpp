/*
 * Turns the reports that arrive during a probe into bit rates, kept in arrival order, and
 * condenses them into one delivered rate. That order matters for bursts, whose mean runs over a
 * contiguous stretch.
 */
#include "media-transport/detail/RunningProbe.hpp"

namespace halvern::media_transport::detail {

void RunningProbe::record(uint32_t receivedBytes, double intervalMillis, double now) {
  if (!(intervalMillis > 0) || now < start || count_ >= static_cast<int64_t>(rates_.size())) return;
  rates_[static_cast<size_t>(count_)] = static_cast<double>(receivedBytes) * 8 / (intervalMillis / 1000);
  count_ += 1;
}

double RunningProbe::delivered(double reportSpacingMillis) const {
  const auto n = static_cast<size_t>(count_);
  double top = 0;
  double second = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = rates_[i];
    if (r > top) {
      second = top;
      top = r;
    } else if (r > second) {
      second = r;
    }
  }
  // One lucky report does not make a capacity when the probe spanned several.
  const double f = second > 0 && millis >= 3 * reportSpacingMillis ? second : top;
  if (!burst) return f;
  std::optional<size_t> first;
  size_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rates_[i] >= 0.5 * base) {
      if (!first) first = i;
      last = i;
    }
  }
  if (!first) return 0;
  double sum = 0;
  // Weak reports inside the stretch count too: with base 10 and rates 2, 8, 3, 9, 1 the mean
  // covers 8, 3 and 9, about 6.7.
  for (size_t i = *first; i <= last; ++i) sum += rates_[i];
  return std::min(sum / static_cast<double>(last - *first + 1), f);
}

}  // namespace halvern::media_transport::detail
