#pragma once

namespace halvern::host_control {

// A moment as seconds since 1970-01-01 00:00:00 UTC, with a fraction where
// it has one; on the control socket it is written as that JSON number.
// Dates compare exactly.
using Date = double;

}  // namespace halvern::host_control
