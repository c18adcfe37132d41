/*
 * Turns each request into a task on the queue, where the throttle decides whether to sample now,
 * later or not at all. A report needs an earlier counter reading as its baseline, so a stale or
 * absent one is retaken first and the report follows a quarter of a second later. The counters of
 * each report then become the baseline of the next.
 */
#include "agent/services/LoadReporter.hpp"

namespace halvern::agent::services {

LoadReporter::LoadReporter(SerialScheduler& queue, LoadSource& source, std::function<uint64_t()> now,
                           std::function<void(const base::Json&)> send)
    : queue_(queue), source_(source), now_(std::move(now)), send_(std::move(send)) {}

void LoadReporter::request() {
  queue_.post([self = shared_from_this()] {
    const auto action = self->throttle_.request(self->now_());
    if (const auto* schedule = std::get_if<LoadThrottle::Schedule>(&action)) {
      // Whether a warm-up is needed is left open until the task runs, as the baseline may have
      // gone stale by then.
      self->queue_.postAt(schedule->at, [self] { self->sampleWhenDue(); });
    } else if (const auto* sample = std::get_if<LoadThrottle::Sample>(&action)) {
      self->perform(sample->warmUp);
    }
  });
}

void LoadReporter::sampleWhenDue() { perform(throttle_.needsWarmUp(now_())); }

void LoadReporter::perform(bool warmUp) {
  if (warmUp || !previous_) {
    previous_ = source_.counters();
    const uint64_t t = now_();
    throttle_.counted(t);
    queue_.postAt(t + LoadThrottle::warmUpGap, [self = shared_from_this()] { self->sampleAndSend(); });
    return;
  }
  sampleAndSend();
}

void LoadReporter::sampleAndSend() {
  const auto current = source_.counters();
  const auto baseline = previous_.value_or(current);
  const auto instant = source_.instant();
  const auto report = LoadMath::report(baseline, current, instant);
  previous_ = current;
  // Clears the pending flag, so that the next request is no longer coalesced.
  throttle_.replied(now_());
  send_(report.message());
}

}  // namespace halvern::agent::services
