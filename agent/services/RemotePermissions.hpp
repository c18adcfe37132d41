#pragma once

// The permissions the account server is told of, and the disk-encryption
// answer for the restart information.

#include <filesystem>
#include <optional>
#include <string_view>

#include "HostControl/AgentBackground.hpp"
#include "HostControl/PermissionReport.hpp"
#include "base/Json.hpp"

namespace halvern::agent::services {

struct RemotePermissions {
  enum class Screen { granted, missing, restartNeeded };
  enum class Access { granted, missing };

  Screen screenRecording = Screen::missing;
  Access accessibility = Access::missing;
  host_control::AgentBackground background = host_control::AgentBackground::unknown;
  bool operator==(const RemotePermissions&) const = default;

  // Only a granted status counts as granted.
  [[nodiscard]] static RemotePermissions from(const host_control::PermissionReport& report,
                                              host_control::AgentBackground background);
  // "background" is left out while unknown.
  [[nodiscard]] base::Json object() const;
};

[[nodiscard]] std::string_view screenText(RemotePermissions::Screen screen);
[[nodiscard]] std::string_view accessText(RemotePermissions::Access access);
[[nodiscard]] std::optional<RemotePermissions::Screen> screenFrom(std::string_view text);
[[nodiscard]] std::optional<RemotePermissions::Access> accessFrom(std::string_view text);

struct RemotePermissionsState {
  std::optional<host_control::PermissionReport> report;
  host_control::AgentBackground background = host_control::AgentBackground::unknown;
  bool operator==(const RemotePermissionsState&) const = default;

  RemotePermissions update(const host_control::PermissionReport& newReport);
  // None while no report has been stored; the background is kept anyway.
  std::optional<RemotePermissions> update(host_control::AgentBackground newBackground);
};

namespace FileVaultProbe {
// The status tool's decision: "true" with status 0 is on, "false" with
// status 1 is off, anything else unknown.
[[nodiscard]] std::optional<bool> parse(std::string_view output, int status);
// This platform's answer: whether the file system at "/" in
// <root>/proc/self/mounts lies on dm-crypt (directly, or under LVM), read
// from <root>/sys/block/<dm>/dm/uuid ("CRYPT-...") and its slaves. None when
// the root device cannot be resolved.
[[nodiscard]] std::optional<bool> read(const std::filesystem::path& root = "/");
}  // namespace FileVaultProbe

}  // namespace halvern::agent::services
