#include "capture/detail/QpRateLoop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace halvern::capture::detail {
namespace {

// A stand-in encoder: a picture takes `bitsAt30` bits at QP 30, and
// 2^(1 / slope) times fewer per QP step above; key frames `keyFactor` times
// more; a small repeating wobble makes no two pictures alike.
struct ModelEncoder {
  double bitsAt30;
  double slope = 6.0;
  double keyFactor = 5.0;
  int picture = 0;

  size_t bytes(bool key, int qp) {
    const double wobble = 1.0 + 0.2 * std::sin(picture++ * 1.7);
    const double bits = bitsAt30 * (key ? keyFactor : 1.0) * std::exp2((30 - qp) / slope) * wobble;
    return static_cast<size_t>(std::max(bits / 8.0, 1.0));
  }
};

constexpr double kPixels = 640.0 * 360.0;

// Bits per second over pictures [from, to) of `bits` at 60 pictures a second.
double rateOver(const std::vector<double>& bits, size_t from, size_t to) {
  return std::accumulate(bits.begin() + static_cast<long>(from), bits.begin() + static_cast<long>(to), 0.0) * 60.0 /
         static_cast<double>(to - from);
}

TEST(QpRateLoopTest, FollowsRaisedAndLoweredTargets) {
  struct Case {
    const char* name;
    double bitsAt30;
    double slope;  // the loop assumes 6: the others check it still settles
  };
  constexpr int kPerPhase = 120;
  constexpr int kSettle = 30;
  const double targets[] = {300'000, 3'000'000, 300'000, 8'000'000};
  for (const Case c : {Case{"as modelled", 20e3, 6.0}, Case{"steeper", 20e3, 4.5}, Case{"flatter", 20e3, 8.0}}) {
    SCOPED_TRACE(c.name);
    QpRateLoop loop(kPixels, false, 0, 51);
    ModelEncoder encoder{c.bitsAt30, c.slope};
    std::vector<double> bits;
    for (int i = 0; i < 4 * kPerPhase; ++i) {
      const QpRateLoop::Target target{targets[i / kPerPhase], 60.0, std::nullopt};
      const bool key = i == 0;
      const int qp = loop.nextQp(key, target);
      ASSERT_GE(qp, 0);
      ASSERT_LE(qp, 51);
      const size_t size = encoder.bytes(key, qp);
      loop.noteOutput(key, qp, size, target);
      bits.push_back(static_cast<double>(size) * 8.0);
    }
    for (int phase = 0; phase < 4; ++phase) {
      SCOPED_TRACE(phase);
      const double rate = rateOver(bits, phase * kPerPhase + kSettle, (phase + 1) * kPerPhase);
      EXPECT_NEAR(rate / targets[phase], 1.0, 0.1) << rate;
    }
    // A raise shows within a few pictures, not only on average.
    EXPECT_GT(rateOver(bits, kPerPhase + 4, kPerPhase + 10), 4 * targets[0]);
    EXPECT_LT(rateOver(bits, 2 * kPerPhase + 10, 2 * kPerPhase + 16), targets[1] / 4);
  }
}

// A still screen saves budget, which the next busy pictures may spend at up
// to twice the rate; the data-rate limit cuts that short.
TEST(QpRateLoopTest, KeepsTheDataRateLimitWhenTheContentGetsBusy) {
  constexpr double kRate = 2'000'000;
  // The encoder's own limit: at most 1.5 × the rate, in bytes, over 0.25 s.
  const std::pair<double, double> limit{kRate * 1.5 * 0.125 * 0.25, 0.25};
  const auto worstWindow = [&](std::optional<std::pair<double, double>> dataRateLimit) {
    const QpRateLoop::Target target{kRate, 60.0, dataRateLimit};
    QpRateLoop loop(kPixels, false, 0, 51);
    ModelEncoder encoder{30e3};
    std::deque<double> window;  // the last 15 pictures (0.25 s)
    double worst = 0;
    for (int i = 0; i < 240; ++i) {
      if (i == 60) encoder.bitsAt30 = 300;  // still
      if (i == 120) encoder.bitsAt30 = 30e3;  // busy again
      const bool key = i == 0 || i == 180;
      const int qp = loop.nextQp(key, target);
      const size_t size = encoder.bytes(key, qp);
      loop.noteOutput(key, qp, size, target);
      window.push_back(static_cast<double>(size) * 8.0);
      if (window.size() > 15) window.pop_front();
      if (i >= 30) worst = std::max(worst, std::accumulate(window.begin(), window.end(), 0.0));
    }
    return worst;
  };
  const double bound = limit.first * 8.0;
  const double unlimited = worstWindow(std::nullopt);
  const double limited = worstWindow(limit);
  EXPECT_GT(unlimited, bound) << "the case does not reach the limit";
  EXPECT_LT(limited, bound) << limited;
}

TEST(QpRateLoopTest, StaysWithinTheQpBounds) {
  struct Case {
    double rate;
    int expected;  // the bound the loop must rest on
  };
  for (const Case c : {Case{1e3, 45}, Case{1e9, 20}}) {
    SCOPED_TRACE(std::to_string(c.rate));
    QpRateLoop loop(kPixels, false, 20, 45);
    ModelEncoder encoder{20e3};
    const QpRateLoop::Target target{c.rate, 60.0, std::nullopt};
    int qp = 0;
    for (int i = 0; i < 60; ++i) {
      qp = loop.nextQp(i == 0, target);
      ASSERT_GE(qp, 20);
      ASSERT_LE(qp, 45);
      loop.noteOutput(i == 0, qp, encoder.bytes(i == 0, qp), target);
    }
    EXPECT_EQ(qp, c.expected);
  }
}

}  // namespace
}  // namespace halvern::capture::detail
