#pragma once

#include <string_view>

namespace halvern::host_control {

// Where things lie inside an installed tree (the application's "bundle" on
// this platform), relative to its root.
struct InstallTree {
  static constexpr std::string_view infoFile = "Contents/Info.json";  // CFBundleIdentifier, CFBundleVersion
  static constexpr std::string_view manifestFile = "Contents/install-manifest.json";
  static constexpr std::string_view signatureFile = "Contents/install-manifest.sig";
  static constexpr std::string_view appProgram = "Contents/MacOS/Halvern Host";
  static constexpr std::string_view agentProgram =
      "Contents/Library/Helpers/HalvernSessionAgent.app/Contents/MacOS/HalvernSessionAgent";
  // The agent's systemd user unit.
  static constexpr std::string_view agentUnit = "Contents/Library/LaunchAgents/com.brellwick.halvern.host.agent.service";
  // The extended attribute that marks a downloaded file.
  static constexpr std::string_view quarantineAttribute = "user.xdg.origin.url";
};

}  // namespace halvern::host_control
