#pragma once

#include <string>
#include <vector>

#include "HostControl/RemoteRestartStatus.hpp"

namespace halvern::host_control {

// What the settings window offers beside the remote-restart switch.
enum class RestartAction { none, askMacOS, openSettings };

// The remote-restart switch's texts and action. Every member looks its text up anew.
struct RestartWording {
  [[nodiscard]] static std::string allowRestart();
  [[nodiscard]] static std::string askAgain();
  [[nodiscard]] static std::string note(const RemoteRestartStatus& status);
  [[nodiscard]] static RestartAction action(const RemoteRestartStatus& status);
  [[nodiscard]] static bool needsSettings(const RemoteRestartStatus& status) {
    return action(status) == RestartAction::openSettings;
  }
  [[nodiscard]] static bool canAskAgain(const RemoteRestartStatus& status) {
    return action(status) == RestartAction::askMacOS;
  }
  // The label, the button and the five notes (seven texts).
  [[nodiscard]] static std::vector<std::string> allText();
};

}  // namespace halvern::host_control
