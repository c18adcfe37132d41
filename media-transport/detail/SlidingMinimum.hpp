#pragma once

#include <algorithm>
#include <limits>

namespace halvern::media_transport::detail {

// The smallest value seen over a sliding window, kept as two halves: when
// the current half is half a window old it becomes the previous one, so the
// minimum always covers between half a window and a whole one.
class SlidingMinimum {
 public:
  // Both halves empty, the current one starting at now (ms).
  void restart(double now) {
    previous_ = std::numeric_limits<double>::infinity();
    current_ = std::numeric_limits<double>::infinity();
    since_ = now;
  }

  void add(double value, double now, double windowMillis) {
    if (now - since_ >= windowMillis / 2) {
      previous_ = current_;
      since_ = now;
      current_ = std::numeric_limits<double>::infinity();
    }
    current_ = std::min(current_, value);
  }

  // +infinity while both halves are empty.
  [[nodiscard]] double value() const { return std::min(previous_, current_); }
  [[nodiscard]] double current() const { return current_; }

 private:
  double previous_ = std::numeric_limits<double>::infinity();
  double current_ = std::numeric_limits<double>::infinity();
  double since_ = 0;
};

// The largest value over a sliding window in two halves, like SlidingMinimum
// but starting from 0 (rates).
class SlidingMaximum {
 public:
  void restart(double now) {
    previous_ = 0;
    current_ = 0;
    since_ = now;
  }

  void add(double value, double now, double windowMillis) {
    if (now - since_ >= windowMillis / 2) {
      previous_ = current_;
      since_ = now;
      current_ = 0;
    }
    current_ = std::max(current_, value);
  }

  [[nodiscard]] double value() const { return std::max(previous_, current_); }
  [[nodiscard]] double previous() const { return previous_; }
  [[nodiscard]] double current() const { return current_; }

 private:
  double previous_ = 0;
  double current_ = 0;
  double since_ = 0;
};

}  // namespace halvern::media_transport::detail
