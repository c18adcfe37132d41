// The rate controller and media scheduler on simulated links: one row per
// link rate, each a fixed-seed virtual-time run, so the figures repeat
// exactly. Columns (benchmark counters):
//   util      delivered / capacity over 10-30 s of a steady link
//   q50, q95  bottleneck queueing delay over the same span, ms
//   halve_s   time from a capacity halving until the target is at or below
//             the new capacity (-1: never within 20 s)
//   double_s  time from a capacity doubling until the target reaches 80 %
//             of the new capacity (-1: never within 20 s)
//   util1, q95_1 / util5, q95_5   the steady run with 1 % / 5 % random loss
// Targets: util and util1 at least 0.90 at every rate, util5 at least 0.85,
// q95 and q95_1 at 2 Mbit/s at most 30 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "test-support/SimulatedSession.hpp"

namespace halvern::media_transport::testing {
namespace {

using test_support::SimulatedSession;

constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kStart = 1'000'000;  // the session's virtual start time

SimulatedSession::Config scenario(double rate, double loss = 0) {
  SimulatedSession::Config config;
  config.link.bitsPerSecond = rate;
  config.link.queueBytes = static_cast<int64_t>(rate * 0.2 / 8);  // 200 ms of buffer
  config.link.oneWayDelayMicros = 20'000;
  config.link.jitterMicros = 1'000;
  config.link.randomLoss = loss;
  config.link.seed = 7;
  config.controller.startBitrate = 8'000'000;
  config.controller.maxBitrate = 100'000'000;
  config.controller.startupIncreasePerSecond = 2.5;  // as the host engine sets it
  config.audioBitsPerSecond = 64'000;
  config.keyframeInterval = 600;
  return config;
}

struct Steady {
  double utilisation = 0;
  double q50 = 0;
  double q95 = 0;
};

Steady steady(double rate, double loss) {
  SimulatedSession session(scenario(rate, loss));
  session.runUntil(kStart + 30 * kSecond);
  const uint64_t from = kStart + 10 * kSecond;
  const uint64_t to = kStart + 30 * kSecond;
  return {session.utilisation(from, to), session.queueDelayMillis(from, to, 0.5),
          session.queueDelayMillis(from, to, 0.95)};
}

// Seconds from a capacity step at 20 s until the target passes the test.
template <typename Test>
double reaction(double before, double after, Test test) {
  SimulatedSession::Config config = scenario(before);
  const uint64_t step = kStart + 20 * kSecond;
  config.link.steps = {{step, after}};
  config.link.queueBytes = static_cast<int64_t>(std::max(before, after) * 0.2 / 8);
  SimulatedSession session(config);
  session.runUntil(step + 20 * kSecond);
  const std::optional<uint64_t> at = session.firstSample(step, test);
  return at ? static_cast<double>(*at - step) / 1e6 : -1.0;
}

void BM_RateControl(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0)) * 1e6;
  Steady clean;
  Steady loss1;
  Steady loss5;
  double halve = 0;
  double dbl = 0;
  for (auto _ : state) {
    clean = steady(rate, 0);
    loss1 = steady(rate, 0.01);
    loss5 = steady(rate, 0.05);
    halve = reaction(rate, rate / 2, [rate](double target) { return target <= rate / 2; });
    dbl = reaction(rate / 2, rate, [rate](double target) { return target >= 0.8 * rate; });
  }
  state.counters["util"] = clean.utilisation;
  state.counters["q50"] = clean.q50;
  state.counters["q95"] = clean.q95;
  state.counters["halve_s"] = halve;
  state.counters["double_s"] = dbl;
  state.counters["util1"] = loss1.utilisation;
  state.counters["q95_1"] = loss1.q95;
  state.counters["util5"] = loss5.utilisation;
  state.counters["q95_5"] = loss5.q95;
}
BENCHMARK(BM_RateControl)->ArgName("Mbps")->Arg(2)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace halvern::media_transport::testing
