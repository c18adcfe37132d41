#pragma once

// How the remote restarter reaches the system: the owner's consent to
// restarts from afar, and the restart itself. Both synchronous; any thread.

#include <cstdint>

#include "HostControl/RemoteRestartStatus.hpp"

namespace halvern::agent::services {

class AutomationConsentSource {
 public:
  virtual ~AutomationConsentSource() = default;
  // With `askIfNeeded` the source may put the question to the user.
  [[nodiscard]] virtual host_control::AutomationConsent consent(bool askIfNeeded) = 0;
};

class RestartSender {
 public:
  virtual ~RestartSender() = default;
  // 0 when the restart was handed to the system, otherwise the failing
  // call's status.
  [[nodiscard]] virtual int32_t sendRestart() = 0;
};

}  // namespace halvern::agent::services
