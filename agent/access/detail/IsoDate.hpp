#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "HostControl/Date.hpp"

namespace halvern::agent::access::detail {

// "2025-01-31T09:15:00Z": UTC, whole seconds (a fraction is cut off).
[[nodiscard]] std::string isoDate(host_control::Date date);
// Exactly that form; nothing for anything else (other zones, fractions,
// out-of-range fields).
[[nodiscard]] std::optional<host_control::Date> parseIsoDate(std::string_view text);

}  // namespace halvern::agent::access::detail
