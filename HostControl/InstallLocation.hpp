#pragma once

#include <string>
#include <string_view>

namespace halvern::host_control {

// Where the installed application lies and whether a bundle path counts as
// installed. On this platform a "bundle" is the installed program folder.
struct InstallLocation {
  static constexpr std::string_view applicationsFolder = "/Applications";
  static constexpr std::string_view bundleName = "Halvern Host.app";

  // applicationsFolder/bundleName.
  [[nodiscard]] static std::string destination();
  // True for any standardized path below the applications folder that does
  // not pass through a translocated copy; always true with `debug`.
  [[nodiscard]] static bool isApproved(std::string_view bundlePath, bool debug);
};

}  // namespace halvern::host_control
