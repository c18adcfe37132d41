/*
 * Derives one program's path from the other's by string work alone, without touching the disk: the
 * agent's folder is appended to the application's path or cut off the agent's own. Both cases
 * start from the standardized form, so a trailing slash does not defeat the suffix test.
 */
#include "HostControl/HostBundleLayout.hpp"

#include <vector>

namespace halvern::host_control {

std::string HostBundleLayout::standardized(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == ".." && absolute) {
      // At the root there is nothing to drop, so "/../a" becomes "/a"; a relative path keeps its
      // "..".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out;
}

std::optional<std::string> HostBundleLayout::expectedPath(std::string_view identifier, std::string_view ownBundle) {
  const std::string s = standardized(ownBundle);
  if (identifier == agentIdentifier) {
    return s.ends_with('/') ? s + std::string(agentInApp) : s + "/" + std::string(agentInApp);
  }
  if (identifier == appIdentifier) {
    const std::string suffix = "/" + std::string(agentInApp);
    // The strict comparison keeps the result from being an empty path.
    if (s.size() > suffix.size() && s.ends_with(suffix)) return s.substr(0, s.size() - suffix.size());
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace halvern::host_control
