#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::host_control {

// Number, duration and text rules of a locale (ICU), for values set into texts.
struct LocaleFormat {
  // "tr" for "tr_TR.UTF-8" or "tr-TR"; empty for an identifier without a language.
  [[nodiscard]] static std::string languageCode(std::string_view localeId);
  // A whole number with the locale's digits and grouping.
  [[nodiscard]] static std::string integer(int64_t value, std::string_view localeId);
  // Hours and minutes of a span in whole minutes, short units, zero units
  // left out ("1 hr, 20 min" in English).
  [[nodiscard]] static std::string hoursMinutes(int64_t minutes, std::string_view localeId);
  // The first character in the locale's upper case ("i" becomes "İ" in Turkish).
  [[nodiscard]] static std::string upperFirst(std::string_view text, std::string_view localeId);
  // Whether `text` contains `word`, ignoring case by the locale's rules.
  [[nodiscard]] static bool containsIgnoringCase(std::string_view text, std::string_view word,
                                                 std::string_view localeId);
  // Dates in the system's time zone, by the locale's calendar.
  [[nodiscard]] static bool sameDay(double a, double b, std::string_view localeId);
  // The time of day in the locale's short style ("10:30 AM").
  [[nodiscard]] static std::string shortTime(double date, std::string_view localeId);
  // Day, abbreviated month, hour (with a day period where the locale uses one) and minute.
  [[nodiscard]] static std::string dayMonthTime(double date, std::string_view localeId);
  // At most `limit` user-perceived characters of `text` (invalid UTF-8 is repaired).
  [[nodiscard]] static std::string firstGraphemes(std::string_view text, size_t limit);
};

}  // namespace halvern::host_control
