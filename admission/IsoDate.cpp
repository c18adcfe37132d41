/*
 * Converts between microseconds since 1970 and a fixed 20-character UTC text. Formatting splits
 * the time into a day number and a second of the day by floor division, then turns the day into a
 * civil date; parsing checks layout, digits and calendar ranges before it runs the inverse day
 * calculation. Both directions count years from March in 400-year cycles, which puts the leap day
 * at the end of a year.
 */
#include "admission/IsoDate.hpp"

#include <array>

namespace halvern::admission {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Days from 1970-01-01 to the civil date (Gregorian, proleptic).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before. For 1970-01-01 this gives y
  // 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

constexpr Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Without the last term, day 146096, the last of
  // a cycle, would give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

constexpr bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned daysInMonth(int64_t y, unsigned m) {
  constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Floor division for a negative dividend.
constexpr int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The decimal value of text[at, at+n); -1 unless every character is a digit.
int64_t digits(std::string_view text, size_t at, size_t n) {
  int64_t value = 0;
  for (size_t i = at; i < at + n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Fills from the right, so 7 with width 2 gives "07". Needs a non-negative value and a width of at
// most 4.
void put(std::string& out, int64_t value, int width) {
  std::array<char, 4> buffer{};
  for (int i = width - 1; i >= 0; --i) {
    buffer[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer.data(), static_cast<size_t>(width));
}

}  // namespace

std::optional<std::string> IsoDate::format(WallMicros time) {
  // Plain division would round -1 up to second 0; the floor gives second -1, day -1 and second of
  // day 86399, so 1969-12-31T23:59:59Z.
  const int64_t seconds = floorDiv(time, kMicrosPerSecond);
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  const int64_t secondOfDay = seconds - days * kSecondsPerDay;
  const Civil civil = civilFromDays(days);
  // put() writes four digits here and would drop the first digit of year 10000.
  if (civil.year < 0 || civil.year > 9999) return std::nullopt;
  std::string out;
  out.reserve(20);
  put(out, civil.year, 4);
  out += '-';
  put(out, civil.month, 2);
  out += '-';
  put(out, civil.day, 2);
  out += 'T';
  put(out, secondOfDay / 3600, 2);
  out += ':';
  put(out, secondOfDay / 60 % 60, 2);
  out += ':';
  put(out, secondOfDay % 60, 2);
  out += 'Z';
  return out;
}

std::optional<WallMicros> IsoDate::parse(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const int64_t year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int64_t hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // These bounds also reject the -1 that digits() returns. The month must be in range before
  // daysInMonth() uses it as an index.
  if (year < 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > daysInMonth(year, static_cast<unsigned>(month))) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return (days * kSecondsPerDay + hour * 3600 + minute * 60 + second) * kMicrosPerSecond;
}

}  // namespace halvern::admission
