#pragma once

// The access records come from the server link; the manager keeps its dates
// as host-control dates (seconds since 1970).

#include <cstdint>

#include "HalvernHost/server/AccessEvent.hpp"
#include "HostControl/Date.hpp"

namespace halvern::agent::access {

using halvern_host::server::AccessCancelReason;
using halvern_host::server::AccessEvent;
using halvern_host::server::AccessRequest;
using halvern_host::server::BlockedAccount;
using host_control::Date;

[[nodiscard]] constexpr Date dateOfMicros(int64_t micros) { return static_cast<Date>(micros) / 1e6; }
[[nodiscard]] constexpr int64_t microsOfDate(Date date) { return static_cast<int64_t>(date * 1e6); }

}  // namespace halvern::agent::access
