#include "HostControl/InstallLocation.hpp"

#include "HostControl/HostBundleLayout.hpp"

namespace halvern::host_control {

std::string InstallLocation::destination() {
  return std::string(applicationsFolder) + "/" + std::string(bundleName);
}

bool InstallLocation::isApproved(std::string_view bundlePath, bool debug) {
  if (debug) return true;
  const std::string s = HostBundleLayout::standardized(bundlePath);
  return s.starts_with(std::string(applicationsFolder) + "/") && s.find("/AppTranslocation/") == std::string::npos;
}

}  // namespace halvern::host_control
