#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HostControl/AccessLogEntry.hpp"
#include "HostControl/BlockedPerson.hpp"
#include "HostControl/PendingAccess.hpp"

namespace halvern::host_control {

// The access picture at one moment, as the access manager hands it out.
// It has no JSON form; the agent model spreads it over the snapshot.
struct AccessState {
  std::optional<std::string> code;
  bool requestsAllowed = false;
  std::optional<PendingAccess> pending;
  std::vector<BlockedPerson> blocked;
  std::vector<AccessLogEntry> recent;
  bool guestGrantLive = false;

  bool operator==(const AccessState&) const = default;
};

}  // namespace halvern::host_control
