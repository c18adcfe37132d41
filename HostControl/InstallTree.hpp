#pragma once

#include <string_view>

namespace halvern::host_control {

// Where things lie inside an installed tree (the application's "bundle" on
// this platform), relative to its root:
//   bin/halvern-host                 the menu-bar program
//   libexec/halvern-session-agent    the agent
//   lib/systemd/user/<unit>          the agent's systemd user unit
//   share/halvern/                   identity, signed manifest, string catalogs
struct InstallTree {
  static constexpr std::string_view infoFile = "share/halvern/Info.json";  // CFBundleIdentifier, CFBundleVersion
  static constexpr std::string_view manifestFile = "share/halvern/install-manifest.json";
  static constexpr std::string_view signatureFile = "share/halvern/install-manifest.sig";
  static constexpr std::string_view appProgram = "bin/halvern-host";
  // The agent's folder (its "bundle") and the agent program inside it.
  static constexpr std::string_view agentFolder = "libexec";
  static constexpr std::string_view agentProgram = "libexec/halvern-session-agent";
  // The agent's systemd user unit.
  static constexpr std::string_view agentUnit = "lib/systemd/user/com.brellwick.halvern.host.agent.service";
  // The string catalogs, one "<language>.lproj" folder each.
  static constexpr std::string_view resourceFolder = "share/halvern/HalvernHost_HostControl.bundle";
  // The extended attribute that marks a downloaded file.
  static constexpr std::string_view quarantineAttribute = "user.xdg.origin.url";
};

}  // namespace halvern::host_control
