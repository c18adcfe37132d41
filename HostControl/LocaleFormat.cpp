/*
 * Formats numbers, spans, dates and text with ICU. Each method turns the locale identifier into an
 * ICU locale where it needs one, works on UTF-16 and hands back UTF-8. Dates arrive as seconds and
 * are multiplied by 1000, as ICU counts milliseconds since 1970. ICU calls do nothing once
 * `status` holds a failure, so one check after several calls is enough; a failure gives a plain
 * fallback, never an exception from ICU.
 */
#include "HostControl/LocaleFormat.hpp"

#include <unicode/brkiter.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <vector>

namespace halvern::host_control {

namespace {
// "de_DE.UTF-8" and "de_DE@euro" both become "de_DE". Cutting at "@" also drops ICU keywords, such
// as a chosen calendar.
icu::Locale icuLocale(std::string_view id) {
  std::string s(id);
  if (const size_t dot = s.find('.'); dot != std::string::npos) s.resize(dot);  // drop a POSIX code set
  if (const size_t at = s.find('@'); at != std::string::npos) s.resize(at);
  return icu::Locale::createCanonical(s.c_str());
}
std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}
// Invalid UTF-8 becomes U+FFFD instead of failing.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}
}  // namespace

std::string LocaleFormat::languageCode(std::string_view localeId) { return icuLocale(localeId).getLanguage(); }

std::string LocaleFormat::integer(int64_t value, std::string_view localeId) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatted = icu::number::NumberFormatter::withLocale(icuLocale(localeId)).formatInt(value, status);
  icu::UnicodeString text = formatted.toString(status);
  if (U_FAILURE(status)) return std::to_string(value);
  return utf8(text);
}

std::string LocaleFormat::hoursMinutes(int64_t minutes, std::string_view localeId) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat format(icuLocale(localeId), UMEASFMT_WIDTH_SHORT, status);
  if (U_FAILURE(status)) return std::to_string(minutes) + " min";
  std::vector<icu::Measure> parts;
  const int64_t hours = minutes / 60;
  const int64_t rest = minutes % 60;
  // Each `Measure` takes ownership of the unit that `createHour` or `createMinute` allocates, so
  // nothing is deleted here.
  if (hours != 0) parts.emplace_back(icu::Formattable(hours), icu::MeasureUnit::createHour(status), status);
  // 80 gives 1 and 20, 120 gives 2 hours alone. Zero minutes must still add a part, or the list
  // would be empty and nothing would be shown.
  if (rest != 0 || hours == 0) {
    parts.emplace_back(icu::Formattable(rest), icu::MeasureUnit::createMinute(status), status);
  }
  icu::UnicodeString out;
  icu::FieldPosition pos;
  format.formatMeasures(parts.data(), int32_t(parts.size()), out, pos, status);
  if (U_FAILURE(status)) return std::to_string(minutes) + " min";
  return utf8(out);
}

std::string LocaleFormat::upperFirst(std::string_view text, std::string_view localeId) {
  icu::UnicodeString s = unicode(text);
  if (s.isEmpty()) return {};
  // Steps one code point, not one UTF-16 unit, so a surrogate pair is not split. The head may grow
  // in upper case: "ßa" becomes "SSa".
  const int32_t end = s.moveIndex32(0, 1);
  icu::UnicodeString head(s, 0, end);
  icu::UnicodeString tail(s, end);
  head.toUpper(icuLocale(localeId));
  return utf8(head + tail);
}

// Both sides are lowered with the same locale, so in Turkish "I" becomes "ı" and does not match
// "i". This is not full case folding: "STRASSE" does not contain "straße". An empty word is never
// found.
bool LocaleFormat::containsIgnoringCase(std::string_view text, std::string_view word, std::string_view localeId) {
  const icu::Locale loc = icuLocale(localeId);
  icu::UnicodeString t = unicode(text);
  icu::UnicodeString w = unicode(word);
  t.toLower(loc);
  w.toLower(loc);
  return t.indexOf(w) >= 0;
}

bool LocaleFormat::sameDay(double a, double b, std::string_view localeId) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), icuLocale(localeId), status);
  if (U_FAILURE(status)) return false;
  // The year is compared along with the day of the year, or 1 January would match in every year.
  // In UTC, 0 and 86399 share a day, while 0 and 86400 do not.
  auto fields = [&](double date) {
    calendar.setTime(date * 1000.0, status);
    return std::array<int32_t, 3>{calendar.get(UCAL_ERA, status), calendar.get(UCAL_EXTENDED_YEAR, status),
                                  calendar.get(UCAL_DAY_OF_YEAR, status)};
  };
  const auto x = fields(a);
  const auto y = fields(b);
  return U_SUCCESS(status) && x == y;
}

std::string LocaleFormat::shortTime(double date, std::string_view localeId) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(localeId)));
  if (!format) return {};
  icu::UnicodeString out;
  format->format(date * 1000.0, out);
  return utf8(out);
}

std::string LocaleFormat::dayMonthTime(double date, std::string_view localeId) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icuLocale(localeId);
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  // "j" asks for the locale's preferred hour cycle and is valid only in a skeleton, not in a
  // pattern. The generator replaces it and also settles the order and separators.
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("dMMMjm"), status);
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  format.format(date * 1000.0, out);
  return utf8(out);
}

std::string LocaleFormat::firstGraphemes(std::string_view text, size_t limit) {
  icu::UnicodeString s = unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale keeps the count independent of the user's language.
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator the limit counts UTF-16 units instead of characters.
  if (U_FAILURE(status)) return utf8(s.tempSubString(0, int32_t(limit)));
  // The iterator refers to `s` without copying it, so `s` must stay unchanged while it is in use.
  it->setText(s);
  int32_t end = it->first();
  for (size_t n = 0; n < limit; ++n) {
    const int32_t next = it->next();
    // Text shorter than the limit ends here with `end` at its last boundary, so it comes back
    // whole. A limit of 0 never enters the loop and gives an empty string.
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return utf8(s.tempSubString(0, end));
}

}  // namespace halvern::host_control
