#pragma once

#include <string>
#include <string_view>

namespace halvern::host_control {

// The system settings panes the menu-bar application opens. The first three
// are the panes of the permission kinds of the same name.
enum class SettingsPane { screenRecording, inputControl, localNetwork, loginItems, energy, automation };

// The pane's deep link, in the settings application's own scheme.
[[nodiscard]] std::string_view settingsPaneUrl(SettingsPane pane);
// The pane's title as the system shows it, looked up; only `inputControl`
// depends on the system's major version (27 and later take the newer title).
[[nodiscard]] std::string settingsPaneTitle(SettingsPane pane, int osMajorVersion);

}  // namespace halvern::host_control
