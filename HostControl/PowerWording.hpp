#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HostControl/PowerStatus.hpp"
#include "HostControl/StartupState.hpp"

namespace halvern::host_control {

// The texts of the power section. Every member looks its text up anew.
struct PowerWording {
  [[nodiscard]] static std::string heading();
  [[nodiscard]] static std::string keepAwake();
  [[nodiscard]] static std::string keepAwakeOnBattery();
  [[nodiscard]] static std::string lidNote();
  [[nodiscard]] static std::string wakeForNetworkTitle();
  [[nodiscard]] static std::string wakeForNetworkHint(bool hasBattery);
  [[nodiscard]] static std::string restartAfterPowerFailureTitle();
  [[nodiscard]] static std::string restartAfterPowerFailureHint();
  [[nodiscard]] static std::string openSettings();
  [[nodiscard]] static std::string startAtLogin();
  [[nodiscard]] static std::string openLoginItems();

  // The note under the keep-awake switch; none while remote access is not
  // possible at all (`reachable` false).
  [[nodiscard]] static std::optional<std::string> keepAwakeStatus(const PowerStatus& status, bool reachable);
  [[nodiscard]] static std::string startupNote(StartupState state);

  // Every text the section can show, for checking translations (twenty).
  [[nodiscard]] static std::vector<std::string> allText();
};

}  // namespace halvern::host_control
