#pragma once

#include <optional>
#include <string>

namespace halvern::halvern_host::server {

// What the agent tells the account server about itself and its viewer.
// A new presence is sent only when it differs from the last one.
struct Presence {
  std::string macOS;       // "major.minor"
  std::string appVersion;
  int displayCount = 0;
  std::optional<bool> viewerIsBrowser;  // none: no viewer connected
  std::optional<bool> accessRequests;
  std::optional<int> guestAccess;       // while set, the viewer's role is reported
  bool viewerIsGuest = false;
  bool operator==(const Presence&) const = default;
};

}  // namespace halvern::halvern_host::server
