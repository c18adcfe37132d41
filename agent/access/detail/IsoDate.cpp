/*
 * Formats and parses dates in one fixed 20-character UTC form. Formatting drops the fraction of a
 * second, so a date read back may be up to a second earlier.
 */
#include "agent/access/detail/IsoDate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

namespace halvern::agent::access::detail {

std::string isoDate(host_control::Date date) {
  // floor rounds down before 1970 too: -0.5 becomes -1, which is 23:59:59 on 31 December 1969,
  // where a plain cast would give 0.
  const auto seconds = static_cast<time_t>(std::floor(date));
  tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

namespace {

// Does not check bounds; parseIsoDate makes sure of the 20 characters first.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<host_control::Date> parseIsoDate(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  tm parts{};
  // tm counts years from 1900 and months from 0.
  parts.tm_year = *year - 1900;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  // timegm reads the fields as UTC, whatever the local zone, and normalises parts in place, which
  // the check below relies on: 29 February 2023 comes back as 1 March.
  const time_t seconds = timegm(&parts);
  // timegm folds 31 April into 1 May; such a date is refused.
  if (parts.tm_mday != *day || parts.tm_mon != *month - 1) return std::nullopt;
  return static_cast<host_control::Date>(seconds);
}

}  // namespace halvern::agent::access::detail
