#pragma once

// The restart through logind, and the consent to it: the owner grants
// restarts from afar in the agent's settings (there is no system prompt to
// ask), and logind must also say the restart is possible (CanReboot "yes"
// or "challenge"). The restart is Reboot(false): never interactive.
//
// Thread rule: any thread; each call opens its own bus connection and gives
// up after linux_bus::kCallTimeoutMicros.

#include <functional>
#include <optional>

#include "agent/services/RestartSender.hpp"

namespace halvern::agent::services {

class LogindRestart final : public AutomationConsentSource, public RestartSender {
 public:
  // `ownerGrant`: the owner's setting; none while never decided.
  explicit LogindRestart(std::function<std::optional<bool>()> ownerGrant) : ownerGrant_(std::move(ownerGrant)) {}

  // granted: the owner allowed it and logind can restart; denied: the owner
  // refused, or logind cannot ("no", "na"); notAsked: the owner never
  // decided; unknown: logind did not answer.
  [[nodiscard]] host_control::AutomationConsent consent(bool askIfNeeded) override;
  // 0, or the negative errno of the failed call.
  [[nodiscard]] int32_t sendRestart() override;

 private:
  std::function<std::optional<bool>()> ownerGrant_;
};

}  // namespace halvern::agent::services
