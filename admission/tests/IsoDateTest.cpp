#include "admission/IsoDate.hpp"

#include <gtest/gtest.h>

namespace halvern::admission {
namespace {

TEST(IsoDateTest, FormatsWholeSecondsCuttingTheFractionTowardThePast) {
  struct Case {
    const char* name;
    WallMicros time;
    const char* text;
  };
  const Case cases[] = {
      {"epoch", 0, "1970-01-01T00:00:00Z"},
      {"fraction dropped", 1'999'999, "1970-01-01T00:00:01Z"},
      {"before the epoch rounds down", -1, "1969-12-31T23:59:59Z"},
      {"leap day", 951'782'400LL * kMicrosPerSecond, "2000-02-29T00:00:00Z"},
      {"end of a year", 1'798'761'599LL * kMicrosPerSecond + 500'000, "2026-12-31T23:59:59Z"},
      {"first representable", -62'167'219'200LL * kMicrosPerSecond, "0000-01-01T00:00:00Z"},
      {"last representable", 253'402'300'799LL * kMicrosPerSecond, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsoDate::format(c.time), std::optional<std::string>(c.text));
    auto back = IsoDate::parse(c.text);
    ASSERT_TRUE(back);
    // Reading gives the whole second the text names.
    EXPECT_EQ(*back, c.time - ((c.time % kMicrosPerSecond) + kMicrosPerSecond) % kMicrosPerSecond);
  }
}

TEST(IsoDateTest, RefusesYearsItCannotWrite) {
  EXPECT_FALSE(IsoDate::format(253'402'300'800LL * kMicrosPerSecond));
  EXPECT_FALSE(IsoDate::format(-62'167'219'201LL * kMicrosPerSecond));
  EXPECT_FALSE(IsoDate::format(INT64_MIN));
  EXPECT_FALSE(IsoDate::format(INT64_MAX));
}

TEST(IsoDateTest, ParsesOnlyTheWrittenForm) {
  const char* const refused[] = {
      "",
      "2026-12-22T08:00:00",        // no zone
      "2026-12-22T08:00:00z",       // lower-case zone
      "2026-12-22t08:00:00Z",       // lower-case separator
      "2026-12-22 08:00:00Z",       // space separator
      "2026-12-22T08:00:00.5Z",     // fraction
      "2026-12-22T08:00:00+00:00",  // numeric offset
      "2026-13-01T00:00:00Z",       // month 13
      "2026-00-01T00:00:00Z",       // month 0
      "2026-02-29T00:00:00Z",       // not a leap year
      "1900-02-29T00:00:00Z",       // century without leap day
      "2026-04-31T00:00:00Z",       // April has 30 days
      "2026-01-00T00:00:00Z",       // day 0
      "2026-01-01T24:00:00Z",       // hour 24
      "2026-01-01T00:60:00Z",       // minute 60
      "2026-01-01T00:00:60Z",       // leap second
      "+026-01-01T00:00:00Z",       // sign in the year
      "2026-1-01T00:00:00Z ",       // short month, padded
      "20261-01-01T00:00:00Z",      // five-digit year
      "2026-01-01T0:00:00ZZ",       // short hour
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsoDate::parse(text));
  }
  EXPECT_EQ(IsoDate::parse("2000-02-29T12:34:56Z"), (951'782'400LL + 12 * 3600 + 34 * 60 + 56) * kMicrosPerSecond);
}

}  // namespace
}  // namespace halvern::admission
