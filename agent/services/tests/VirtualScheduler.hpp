#pragma once

// A serial scheduler on virtual time: tasks run when the test advances the
// clock past them, in time order (then post order).

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "agent/services/SerialScheduler.hpp"

namespace halvern::agent::services {

class VirtualScheduler final : public SerialScheduler {
 public:
  void post(std::function<void()> task) override { postAt(now_, std::move(task)); }
  void postAt(uint64_t at, std::function<void()> task) override {
    tasks_.emplace(std::pair{std::max(at, now_), seq_++}, std::move(task));
  }
  [[nodiscard]] uint64_t now() const { return now_; }
  // Runs everything due up to `until`, moving the clock along.
  void advanceTo(uint64_t until) {
    while (!tasks_.empty() && tasks_.begin()->first.first <= until) {
      auto node = tasks_.extract(tasks_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = until;
  }
  void advance(uint64_t by) { advanceTo(now_ + by); }
  [[nodiscard]] size_t waiting() const { return tasks_.size(); }

 private:
  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> tasks_;
};

}  // namespace halvern::agent::services
