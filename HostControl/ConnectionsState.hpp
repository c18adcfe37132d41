#pragma once

#include <vector>

#include "HostControl/ConnectionEntry.hpp"

namespace halvern::host_control {

// The Ask Before Connecting switch and the latest history entries, oldest first.
struct ConnectionsState {
  bool askBeforeConnecting = false;
  std::vector<ConnectionEntry> recent;

  bool operator==(const ConnectionsState&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<ConnectionsState> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
