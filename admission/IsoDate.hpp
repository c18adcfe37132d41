#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::admission {

// Wall-clock points in time as microseconds since 1970-01-01T00:00:00Z
// (negative before it). Signed: stored files may name any year.
using WallMicros = int64_t;

inline constexpr WallMicros kMicrosPerSecond = 1'000'000;

// The ISO 8601 internet date-time form in UTC with whole seconds only:
// "YYYY-MM-DDTHH:MM:SSZ" (20 characters), proleptic Gregorian calendar.
struct IsoDate {
  // The fraction of a second is cut toward the past. No value outside the
  // years 0000 to 9999.
  [[nodiscard]] static std::optional<std::string> format(WallMicros time);
  // Exactly the form `format` writes: no fraction, no offset other than "Z",
  // no lower-case letters; every field checked against the calendar
  // (February 29 only in leap years, no leap second).
  [[nodiscard]] static std::optional<WallMicros> parse(std::string_view text);
};

}  // namespace halvern::admission
