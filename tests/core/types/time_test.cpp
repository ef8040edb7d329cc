/*
 * Checks Time's text form, its zero value, comparison, conversions, civil fields and arithmetic.
 * Parse and Format are tested as a round trip and by refusal of malformed input with one fixed
 * error text. Comparison is tested both as instants and as instant plus offset. Conversions to and
 * from system_clock and Unix seconds keep the fraction. Civil and FromCivil work in the Time's own
 * offset, and Add and Sub are checked at the edges. Every test parses through mustParse, so a bad
 * input fails its expectation without stopping the test.
 */
#include "core/types/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brinwex::types {
namespace {

using namespace std::chrono_literals;

// Records a failed parse as a non-fatal failure naming the input and returns the zero Time, so the
// caller's later expectations fail instead of dereferencing an error.
Time mustParse(std::string_view s) {
  auto t = Time::Parse(s);
  EXPECT_TRUE(t.ok()) << s << ": " << t.error().Text();
  return t.ok() ? *t : Time();
}

TEST(TimeFormat, RoundTripsWithOffsetAndShortestFraction) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Format trims trailing zeros from the fraction and drops it when it is zero (".500" gives ".5",
  // ".000" gives none). It cuts digits past nine without rounding. It writes any zero offset,
  // "+00:00" or "-00:00", as "Z", and keeps other offsets up to ±23:59 as parsed.
  const Case cases[] = {
      {"2026-03-01T09:30:00Z", "2026-03-01T09:30:00Z"},
      {"2026-03-01T09:30:00.25+01:00", "2026-03-01T09:30:00.25+01:00"},
      {"2026-03-01T09:30:00.123456789-07:30", "2026-03-01T09:30:00.123456789-07:30"},
      {"2026-03-01T09:30:00.500Z", "2026-03-01T09:30:00.5Z"},
      {"2026-03-01T09:30:00.000Z", "2026-03-01T09:30:00Z"},
      {"2026-03-01T09:30:00.1234567891Z", "2026-03-01T09:30:00.123456789Z"},  // beyond nine digits: cut
      {"2026-03-01T09:30:00+00:00", "2026-03-01T09:30:00Z"},                  // a zero offset is "Z"
      {"2026-03-01T00:30:00-00:00", "2026-03-01T00:30:00Z"},
      {"2024-02-29T23:59:59.000000001+14:00", "2024-02-29T23:59:59.000000001+14:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999-23:59", "9999-12-31T23:59:59.999999999-23:59"},
      {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.9Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mustParse(c.in).Format(), c.out) << c.in;
  }
}

TEST(TimeParse, RefusesNonRFC3339WithoutQuotingIt) {
  // Each input, whatever its fault, must yield the same error text, checked below.
  const std::string_view bad[] = {
      "",
      "2026-03-01",
      "2026-03-01T09:30:00",   // no zone
      "2026-03-01 09:30:00Z",  // space separator
      "2026-03-01t09:30:00Z",  // lower-case separator
      "2026-03-01T09:30:00z",  // lower-case zone
      "2026-02-29T09:30:00Z",  // not a leap year
      "2026-04-31T09:30:00Z",
      "2026-13-01T09:30:00Z",
      "2026-00-01T09:30:00Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T09:60:00Z",
      "2026-03-01T09:30:60Z",  // no leap seconds
      "2026-03-01T9:30:00Z",
      "2026-03-01T09:30:00.Z",
      "2026-03-01T09:30:00,5Z",
      "2026-03-01T09:30:00+0100",
      "2026-03-01T09:30:00+24:00",
      "2026-03-01T09:30:00+01:60",
      "2026-03-01T09:30:00Z ",
      "+2026-03-01T09:30:00Z",
      "2026-03-01T09:30:00ZZ",
  };
  for (auto s : bad) {
    auto t = Time::Parse(s);
    ASSERT_FALSE(t.ok()) << s;
    EXPECT_EQ(t.error().Text(), "time: not an RFC 3339 timestamp") << s;
  }
}

TEST(TimeZero, IsGoZeroTime) {
  // IsZero compares the instant, so 01:00+01:00 on the first day is zero too, while one nanosecond
  // later or Unix 0 is not.
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Format(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero, mustParse("0001-01-01T00:00:00Z"));
  EXPECT_TRUE(mustParse("0001-01-01T01:00:00+01:00").IsZero());  // same instant, other offset
  EXPECT_FALSE(mustParse("0001-01-01T00:00:00.000000001Z").IsZero());
  EXPECT_FALSE(Time::Unix(0).IsZero());
  EXPECT_EQ(zero.ToSystemClock(), std::nullopt);  // before what system_clock can hold
}

TEST(TimeCompare, EqualByInstantButIdenticalOnlyWithSameOffset) {
  // Equal, Compare, Before and After look only at the instant; == also needs the same offset, so
  // 09:00Z and 10:00+01:00 are Equal yet !=, and UTC() or In(3600) map one onto the other exactly.
  const Time utc = mustParse("2026-03-01T09:00:00Z");
  const Time paris = mustParse("2026-03-01T10:00:00+01:00");
  const Time later = mustParse("2026-03-01T09:00:00.000000001Z");
  EXPECT_TRUE(utc.Equal(paris));
  EXPECT_NE(utc, paris);
  EXPECT_EQ(paris.UTC(), utc);
  EXPECT_EQ(utc.In(3600), paris);
  EXPECT_EQ(utc.Compare(paris), 0);
  EXPECT_TRUE(utc.Before(later));
  EXPECT_TRUE(later.After(paris));
  EXPECT_EQ(later.Compare(utc), 1);
  EXPECT_EQ(utc.Compare(later), -1);
  EXPECT_TRUE(Time().Before(utc));
}

TEST(TimeConvert, SystemClockAndUnix) {
  // Unix normalises its nanoseconds: Unix(1, -1) is 0.999999999 s after the epoch and Unix(-1,
  // 500000000) is half a second before it.
  const Time billion = Time::Unix(1'000'000'000);
  EXPECT_EQ(billion.Format(), "2001-09-09T01:46:40Z");
  EXPECT_EQ(Time::Unix(1, -1).Format(), "1970-01-01T00:00:00.999999999Z");
  EXPECT_EQ(Time::Unix(-1, 500'000'000).Format(), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(billion.UnixSeconds(), 1'000'000'000);
  EXPECT_EQ(Time::Unix(1, 5).UnixNano(), 1'000'000'005);

  const auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000'000) + 250ms);
  const Time t = Time::FromSystemClock(tp);
  EXPECT_EQ(t.Format(), "2001-09-09T01:46:40.25Z");
  EXPECT_EQ(t.ToSystemClock(), tp);
  // The offset is in seconds: -5 * 3600 moves the civil fields back five hours, to 20:46:40 on the
  // day before.
  EXPECT_EQ(Time::FromSystemClock(tp, -5 * 3600).Format(), "2001-09-08T20:46:40.25-05:00");

  const auto before1970 = std::chrono::system_clock::time_point(-1500ms);
  // A time_point of -1500ms lands 1.5 s before the epoch and converts back unchanged.
  EXPECT_EQ(Time::FromSystemClock(before1970).Format(), "1969-12-31T23:59:58.5Z");
  EXPECT_EQ(Time::FromSystemClock(before1970).ToSystemClock(), before1970);

  const Time now = Time::Now();
  EXPECT_EQ(now.Offset(), 0);
  EXPECT_TRUE(now.Local().Equal(now));
}

TEST(TimeCivil, FieldsInOwnOffsetAndNormalisation) {
  // Civil gives the fields in the Time's own offset: 00:30 at +02:00 is 22:30 on 28 February in
  // UTC, since 2026 is not a leap year.
  const Time t = mustParse("2026-03-01T00:30:05.5+02:00");
  EXPECT_EQ(t.Civil(), (CivilTime{2026, 3, 1, 0, 30, 5, 500'000'000}));
  EXPECT_EQ(t.UTC().Civil(), (CivilTime{2026, 2, 28, 22, 30, 5, 500'000'000}));
  // FromCivil carries out-of-range fields: month 13 of 2025 becomes January 2026, and day 0 of
  // March 2024 becomes 29 February.
  EXPECT_EQ(Time::FromCivil({2025, 13, 1, 0, 0, 0, 0}).Format(), "2026-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromCivil({2024, 3, 0, 0, 0, 0, 0}).Format(), "2024-02-29T00:00:00Z");
  EXPECT_EQ(Time::FromCivil({2026, 1, 1, 9, 0, 0, 0}, -3600).Format(), "2026-01-01T09:00:00-01:00");
}

TEST(TimeArithmetic, AddAndSub) {
  // Add keeps the offset, and Sub compares instants regardless of offset, so 09:00+01:00 minus
  // 08:00Z is zero.
  const Time t = mustParse("2026-03-01T09:00:00+01:00");
  EXPECT_EQ(t.Add(90min + 1ns).Format(), "2026-03-01T10:30:00.000000001+01:00");
  EXPECT_EQ(t.Add(-1ns).Format(), "2026-03-01T08:59:59.999999999+01:00");
  EXPECT_EQ(t.Add(36h).Sub(t), 36h);
  EXPECT_EQ(t.Sub(mustParse("2026-03-01T08:00:00Z")), 0ns);
  // Far apart: saturated, not wrapped.
  EXPECT_EQ(t.Sub(Time()), std::chrono::nanoseconds::max());
  EXPECT_EQ(Time().Sub(t), std::chrono::nanoseconds::min());
}

}  // namespace
}  // namespace brinwex::types
