#pragma once

#include <atomic>
#include <cstdint>

namespace halvern::halvern_host::engine {

// The machine's clipboard as the engine holds it. Thread-safe; calls no
// one back.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Rises with every change of the clipboard's content.
  [[nodiscard]] virtual int64_t changeCount() const = 0;
};

// A pasteboard whose change count the owner sets.
class FixedPasteboard final : public Pasteboard {
 public:
  explicit FixedPasteboard(int64_t changeCount = 0) : changeCount_(changeCount) {}
  [[nodiscard]] int64_t changeCount() const override { return changeCount_.load(std::memory_order_acquire); }
  void setChangeCount(int64_t count) { changeCount_.store(count, std::memory_order_release); }

 private:
  std::atomic<int64_t> changeCount_;
};

}  // namespace halvern::halvern_host::engine
