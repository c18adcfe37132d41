#pragma once

#include <string>

#include "HostControl/Date.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// A person who was refused and blocked.
struct BlockedPerson {
  std::string account;  // the `unblock` request names it
  std::string email;
  Date since = 0;

  bool operator==(const BlockedPerson&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<BlockedPerson> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
