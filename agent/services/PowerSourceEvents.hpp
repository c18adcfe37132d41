#pragma once

// Tells of changes to the machine's power sources (adapter plugged or
// pulled, battery level or state).
//
// Callback rule: `changed` runs on the implementation's own executor, never
// inside `subscribe`; it may call back into anything but must not block.
// It stops being called once the subscription is destroyed (a call already
// running may finish).

#include <functional>
#include <memory>

namespace halvern::agent::services {

class PowerSourceEvents {
 public:
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };

  virtual ~PowerSourceEvents() = default;
  // None when the system gives no way to listen.
  [[nodiscard]] virtual std::unique_ptr<Subscription> subscribe(std::function<void()> changed) = 0;
};

}  // namespace halvern::agent::services
