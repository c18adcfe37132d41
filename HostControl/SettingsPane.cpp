/*
 * Maps each settings pane to its deep link and to its localized title. The two switches are
 * independent, so a new pane needs a case in both, or it falls through to the empty result at the
 * end.
 */
#include "HostControl/SettingsPane.hpp"

#include "HostControl/HostLocalization.hpp"

namespace halvern::host_control {

// The view points at string literals, so it stays valid for the whole run and callers needn't copy
// it.
std::string_view settingsPaneUrl(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::screenRecording:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    case SettingsPane::inputControl:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    case SettingsPane::localNetwork:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
    case SettingsPane::loginItems: return "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
    // The energy pane shares the Battery settings extension, although its title below reads
    // Energy.
    case SettingsPane::energy: return "x-apple.systempreferences:com.apple.Battery-Settings.extension";
    case SettingsPane::automation:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
  }
  // Reached only for a value outside the enum's named panes; the caller then gets an empty view.
  return {};
}

std::string settingsPaneTitle(SettingsPane pane, int osMajorVersion) {
  using L = HostLocalization;
  switch (pane) {
    case SettingsPane::screenRecording:
      return L::localized("Screen & System Audio Recording",
                          "Name of a System Settings pane under Privacy & Security, exactly as macOS shows it");
    case SettingsPane::inputControl:
      // Version 26 still gives Accessibility, 27 the newer name. A caller that passes 0 for an
      // unknown version gets the older title.
      if (osMajorVersion >= 27) {
        return L::localized("Device Control and Data Access",
                            "Name of a System Settings pane under Privacy & Security (macOS 27 and later), exactly "
                            "as macOS shows it");
      }
      return L::localized("Accessibility",
                          "Name of a System Settings pane under Privacy & Security (before macOS 27), exactly as "
                          "macOS shows it");
    case SettingsPane::localNetwork:
      return L::localized("Local Network",
                          "Name of a System Settings pane under Privacy & Security, exactly as macOS shows it");
    case SettingsPane::loginItems:
      return L::localized("Login Items", "Name of a System Settings pane under General, exactly as macOS shows it");
    case SettingsPane::energy:
      return L::localized("Energy", "Name of a System Settings pane, exactly as macOS shows it");
    case SettingsPane::automation:
      return L::localized("Automation",
                          "Name of a System Settings pane under Privacy & Security, exactly as macOS shows it");
  }
  // As with the links, a value without a case gives an empty text.
  return {};
}

}  // namespace halvern::host_control
