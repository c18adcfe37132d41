#pragma once

#include <atomic>

namespace halvern::halvern_host::engine {

// Whether the machine lets the host read the screen and post input.
// Thread-safe; calls no one back.
class Permissions {
 public:
  virtual ~Permissions() = default;
  [[nodiscard]] virtual bool screenRecording() const = 0;
  [[nodiscard]] virtual bool input() const = 0;
};

// Permissions the owner sets; both granted unless told otherwise.
class FixedPermissions final : public Permissions {
 public:
  FixedPermissions(bool screenRecording = true, bool input = true) : screenRecording_(screenRecording), input_(input) {}
  [[nodiscard]] bool screenRecording() const override { return screenRecording_.load(std::memory_order_acquire); }
  [[nodiscard]] bool input() const override { return input_.load(std::memory_order_acquire); }
  void set(bool screenRecording, bool input) {
    screenRecording_.store(screenRecording, std::memory_order_release);
    input_.store(input, std::memory_order_release);
  }

 private:
  std::atomic<bool> screenRecording_;
  std::atomic<bool> input_;
};

}  // namespace halvern::halvern_host::engine
