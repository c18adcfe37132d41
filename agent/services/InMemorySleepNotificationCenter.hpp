#pragma once

// A notification center held in memory: post() calls the callbacks
// registered for that kind, on the calling thread. For tests, and for a
// desktop that posts nothing.

#include <map>
#include <vector>
#include <mutex>

#include "agent/services/SleepWakeEvent.hpp"

namespace halvern::agent::services {

class InMemorySleepNotificationCenter final : public SleepNotificationCenter {
 public:
  uint64_t observe(SleepWakeEvent kind, std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    const uint64_t token = next_++;
    entries_.emplace(token, Entry{kind, std::move(callback)});
    return token;
  }
  void remove(uint64_t token) override {
    std::lock_guard lock(mutex_);
    entries_.erase(token);
  }
  void post(SleepWakeEvent kind) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [token, entry] : entries_) {
        if (entry.kind == kind) callbacks.push_back(entry.callback);
      }
    }
    for (auto& callback : callbacks) callback();
  }
  [[nodiscard]] size_t registrations() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    SleepWakeEvent kind;
    std::function<void()> callback;
  };
  mutable std::mutex mutex_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
};

}  // namespace halvern::agent::services
