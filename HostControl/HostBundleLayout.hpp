#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "HostControl/InstallTree.hpp"

namespace halvern::host_control {

// The two programs' identifiers and where each expects the other. On Linux
// an identifier names the program in the install manifest; the application's
// "bundle" is the install tree and the agent's is the tree's agent folder.
struct HostBundleLayout {
  static constexpr std::string_view appIdentifier = "com.brellwick.halvern.host";
  static constexpr std::string_view agentIdentifier = "com.brellwick.halvern.host.agent";
  static constexpr std::string_view agentInApp = InstallTree::agentFolder;

  // Where the program with `identifier` is expected, seen from the calling
  // program's own bundle path; nothing for an unknown identifier or an
  // agent bundle that does not lie inside an application.
  [[nodiscard]] static std::optional<std::string> expectedPath(std::string_view identifier,
                                                               std::string_view ownBundle);
  // Lexical standardization: doubled and trailing slashes, "." and ".."
  // components of an absolute path.
  [[nodiscard]] static std::string standardized(std::string_view path);
};

}  // namespace halvern::host_control
