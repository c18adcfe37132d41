/*
 * Keeps the standby frame rate limit that follows from the last power reading and tells observers
 * when it changes. The mutex guards the limit and the observer list, and refresh() copies the list
 * so that observers run unlocked.
 */
#include "capture/PowerSaving.hpp"

#include <vector>

namespace halvern::capture {

PowerSaving::PowerSaving(ReadFunction read) : read_(std::move(read)) {
  limit_ = standbyFrameRateLimit(read_());
}

std::optional<int> PowerSaving::standbyFrameRateLimit(const Reading& reading) {
  if (reading.lowPowerMode || static_cast<int>(reading.thermalState) >= 2) {
    return standbyFrameRate;
  }
  return std::nullopt;
}

std::optional<int> PowerSaving::standbyFrameRateLimit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

int PowerSaving::addObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  ++nextToken_;
  observers_[nextToken_] = std::move(observer);
  return nextToken_;
}

void PowerSaving::removeObserver(int token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

void PowerSaving::refresh() {
  std::vector<Observer> toCall;
  {
    std::lock_guard lock(mutex_);
    auto next = standbyFrameRateLimit(read_());
    // Compares limits, not readings: going from serious to critical stays at 30 and calls nobody.
    if (next == limit_) return;
    limit_ = next;
    toCall.reserve(observers_.size());
    for (const auto& [token, observer] : observers_) toCall.push_back(observer);
  }
  // These are copies, so an observer removed meanwhile by another thread may still be called once
  // more.
  for (const auto& observer : toCall) observer();
}

}  // namespace halvern::capture
